#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace orvessa::discovery {

// What identified a discovered device. A request may name the first fourteen, and a run walks
// them in this order, which is the order in which their per-host probes start. The last three
// come only from the TV identification of device descriptions, which only the TV discovery
// switches on; no request names them.
enum class DiscoverySource {
    roku,
    yamaha,
    denon,
    blue_os,
    kaleidescape,
    trinnov,
    android_tv,
    adb_device,
    apple_tv,
    ir_extender,
    zidoo,
    homematic_ip,
    symcon,
    harmony_hub,
    lg_webos,
    samsung_tv,
    fire_os,
};

struct SourceWireName {
    DiscoverySource source;
    std::string_view name;
};

// Every source's name on the wire (a result's "source", a request's "source"), in enum order.
inline constexpr std::array<SourceWireName, 17> source_wire_names{{
    {DiscoverySource::roku, "ROKU"},
    {DiscoverySource::yamaha, "YAMAHA"},
    {DiscoverySource::denon, "DENON"},
    {DiscoverySource::blue_os, "BLUE-OS"},
    {DiscoverySource::kaleidescape, "KALEIDESCAPE"},
    {DiscoverySource::trinnov, "TRINNOV"},
    {DiscoverySource::android_tv, "ANDROID-TV"},
    {DiscoverySource::adb_device, "ADB-DEVICE"},
    {DiscoverySource::apple_tv, "APPLE-TV"},
    {DiscoverySource::ir_extender, "IR-EXTENDER"},
    {DiscoverySource::zidoo, "ZIDOO"},
    {DiscoverySource::homematic_ip, "HOMEMATIC-IP"},
    {DiscoverySource::symcon, "SYMCON"},
    {DiscoverySource::harmony_hub, "HARMONY-HUB"},
    {DiscoverySource::lg_webos, "LG-WEBOS"},
    {DiscoverySource::samsung_tv, "SAMSUNG-TV"},
    {DiscoverySource::fire_os, "FIRE-OS"},
}};

static_assert(
    [] {
        for (std::size_t i = 0; i < source_wire_names.size(); ++i) {
            if (static_cast<std::size_t>(std::to_underlying(source_wire_names[i].source)) != i) return false;
        }
        return true;
    }(),
    "source_wire_names lists the sources in enum order");

constexpr std::string_view wire_name(DiscoverySource source) {
    return source_wire_names[static_cast<std::size_t>(std::to_underlying(source))].name;
}

// The source whose wire name is exactly `name` (TV-only names included), none for other text.
constexpr std::optional<DiscoverySource> parse_source(std::string_view name) {
    const auto row = std::ranges::find(source_wire_names, name, &SourceWireName::name);
    if (row == source_wire_names.end()) return std::nullopt;
    return row->source;
}

// The request's source that selects every source of the run.
inline constexpr std::string_view all_sources = "ALL";

// The sources a discovery request may name (besides "ALL"), in the order in which a discovery
// run starts their per-host probes.
inline constexpr std::array<DiscoverySource, 14> discovery_sources = [] {
    std::array<DiscoverySource, 14> sources{};
    for (std::size_t i = 0; i < sources.size(); ++i) sources[i] = source_wire_names[i].source;
    return sources;
}();

}  // namespace orvessa::discovery
