#pragma once

#include "discovery/discovery_request.hpp"
#include "discovery/discovery_result.hpp"
#include "discovery/discovery_source.hpp"
#include "discovery/mdns_querier.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvessa::discovery {

struct MdnsServiceRow {
    std::string_view service_type;
    DiscoverySource source;  // for "_http._tcp.local." the rules decide between two sources
};

// The service types mDNS discovery browses, in the order it browses them.
inline constexpr std::array<MdnsServiceRow, 8> mdns_service_table{{
    {"_mediaremotetv._tcp.local.", DiscoverySource::apple_tv},
    {"_airplay._tcp.local.", DiscoverySource::apple_tv},
    {"_androidtvremote2._tcp.local.", DiscoverySource::android_tv},
    {"_roku._tcp.local.", DiscoverySource::roku},
    {"_bluos._tcp.local.", DiscoverySource::blue_os},
    {"_musiccast._tcp.local.", DiscoverySource::yamaha},
    {"_trinnovtelnet._tcp.local.", DiscoverySource::trinnov},
    {"_http._tcp.local.", DiscoverySource::homematic_ip},
}};

// The service types a scan for `source` ("ALL" or a source name) browses, in table order:
// those of its rows, and "_http._tcp.local." for "IR-EXTENDER" too.
std::vector<std::string_view> mdns_types_for(std::string_view source);

// The KinCony KC868-AG IR extender: TXT "mf" is kincony and "model" kc868-ag, ignoring case.
bool is_ir_extender(const MdnsResolvedService& service);

// A HomeMatic central (OpenCCU, RaspberryMatic, CCU3) by its TXT "model" and full name; the
// HmIP home control unit and access points are not.
bool is_homematic_central(const MdnsResolvedService& service);

// The source an instance browsed under `service_type` is reported as, or none when it is dropped.
std::optional<DiscoverySource> classify_mdns_instance(std::string_view service_type,
                                                     const MdnsResolvedService& service);

// TXT "fn" when not empty, else the full name up to the last occurrence of the service type
// with trailing dots removed (empty when the type does not occur).
std::string mdns_display_name(std::string_view service_type, const MdnsResolvedService& service);

// The results a resolved instance yields for a request: one per IPv4 address in range, none
// when its classification drops it or names a source the request did not ask for.
std::vector<DiscoveryResult> mdns_results(const NormalizedDiscoveryRequest& request, std::string_view service_type,
                                          const MdnsResolvedService& service);

}  // namespace orvessa::discovery
