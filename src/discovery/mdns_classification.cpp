/*
 * Turns a resolved mDNS service into discovery results. `mdns_types_for` gives the service types
 * to browse for a requested source; when an instance resolves, `mdns_results` classifies it,
 * checks it against the request and emits a result for each address in range. Two service types
 * are shared by unrelated devices, so there the TXT values or the instance name decide; for the
 * others the table row is enough.
 */
#include "discovery/mdns_classification.hpp"

#include "support/ipv4_address.hpp"
#include "support/text.hpp"

#include <algorithm>
#include <cctype>

namespace orvessa::discovery {
namespace {

constexpr std::string_view http_type = "_http._tcp.local.";
constexpr std::string_view airplay_type = "_airplay._tcp.local.";

// A missing key and an empty value look the same to callers. The view points into `service`, which
// must outlive it.
std::string_view txt_value(const MdnsResolvedService& service, const std::string& key) {
    const auto found = service.txt.find(key);
    return found == service.txt.end() ? std::string_view() : std::string_view(found->second);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::vector<std::string_view> mdns_types_for(std::string_view source) {
    std::vector<std::string_view> types;
    for (const auto& row : mdns_service_table) {
        // IR extenders answer under the type of the HomeMatic row.
        const bool ir_extenders = source == wire_name(DiscoverySource::ir_extender) && row.service_type == http_type;
        if (source_selected(source, row.source) || ir_extenders) {
            types.push_back(row.service_type);
        }
    }
    return types;
}

bool is_ir_extender(const MdnsResolvedService& service) {
    return support::iequals_ascii(txt_value(service, "mf"), "kincony") &&
           support::iequals_ascii(txt_value(service, "model"), "kc868-ag");
}

bool is_homematic_central(const MdnsResolvedService& service) {
    std::string model = support::ascii_lower(txt_value(service, "model"));
    // Dropping punctuation and spaces lets one spelling cover several: "Access-Point" and "Access
    // Point" both become "accesspoint". The parameter is unsigned because `isalnum` is undefined
    // for negative values.
    std::erase_if(model, [](unsigned char c) { return !std::isalnum(c); });
    const std::string name = support::ascii_lower(service.full_name);
    // Exclusions come first, so a model that also holds one of the accepted words is still
    // refused. The name keeps its spaces, hence the different spelling.
    if (contains(model, "hcu") || contains(model, "accesspoint") || contains(name, "access point")) return false;
    if (contains(model, "ccu3") || contains(model, "raspberrymatic") || contains(model, "openccu")) return true;
    return name.starts_with("homematic central") || name.starts_with("openccu") || name.starts_with("raspberrymatic");
}

std::optional<DiscoverySource> classify_mdns_instance(std::string_view service_type,
                                                     const MdnsResolvedService& service) {
    // The shared types return before the table lookup, which would accept any instance of them by
    // type alone.
    if (service_type == airplay_type) {
        if (support::ascii_lower(txt_value(service, "model")).starts_with("appletv")) return DiscoverySource::apple_tv;
        return std::nullopt;
    }
    if (service_type == http_type) {
        if (is_ir_extender(service)) return DiscoverySource::ir_extender;
        if (is_homematic_central(service)) return DiscoverySource::homematic_ip;
        return std::nullopt;
    }
    const auto row = std::ranges::find(mdns_service_table, service_type, &MdnsServiceRow::service_type);
    if (row == mdns_service_table.end()) return std::nullopt;
    return row->source;
}

std::string mdns_display_name(std::string_view service_type, const MdnsResolvedService& service) {
    if (const auto fn = txt_value(service, "fn"); !fn.empty()) return std::string(fn);
    const std::string_view full_name = service.full_name;
    // The last occurrence is the real suffix, even if the instance label contains the type's text
    // itself. For "Living Room._airplay._tcp.local." it is at 12, leaving "Living Room." and,
    // without the dot, "Living Room".
    const auto at = full_name.rfind(service_type);
    if (at == std::string_view::npos) return {};
    auto instance = full_name.substr(0, at);
    while (instance.ends_with('.')) instance.remove_suffix(1);
    return std::string(instance);
}

std::vector<DiscoveryResult> mdns_results(const NormalizedDiscoveryRequest& request, std::string_view service_type,
                                          const MdnsResolvedService& service) {
    std::vector<DiscoveryResult> results;
    const auto source = classify_mdns_instance(service_type, service);
    // The type browsed may bring in devices of another source, so the classified source is checked
    // against the request again.
    if (!source || !source_selected(request.source, *source)) return results;
    // Names come from the network as bytes; the answer is JSON text, so they must be UTF-8.
    const std::string name = support::utf8_lossy(mdns_display_name(service_type, service));
    // A service with two addresses in range gives two results that differ only in address; with
    // none in range the list stays empty.
    for (const auto& address : service.addresses) {
        if (!in_range(address, request)) continue;
        results.push_back(
            {support::dotted(address), std::to_string(service.port), name, std::string(wire_name(*source))});
    }
    return results;
}

}  // namespace orvessa::discovery
