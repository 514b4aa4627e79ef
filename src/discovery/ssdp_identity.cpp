/*
 * Recognises two kinds of device from the headers of a single SSDP answer, with no further request
 * to the device. One pass over the headers gathers the clues, and the decision comes after it, so
 * the order of different headers does not matter. The sender's address, never a host taken from
 * the text, goes into the result.
 */
#include "discovery/ssdp_identity.hpp"

#include "discovery/ssdp_headers.hpp"
#include "discovery/ssdp_location.hpp"
#include "support/text.hpp"

#include <string>

namespace orvessa::discovery {
namespace {

constexpr std::string_view harmony_urn = "urn:myharmony-com:device:harmony:";
constexpr std::uint16_t symcon_default_port = 3777;

}  // namespace

std::optional<DiscoveryResult> ssdp_identity(std::string_view answer, const support::Ipv4Address& sender) {
    if (!support::is_private_ipv4(sender)) return std::nullopt;

    std::string_view server;
    std::string_view symcon_name;
    // Set by a match in USN, NT or ST and never cleared by a later header.
    bool harmony = false;
    std::optional<SsdpLocation> location;
    for (const auto& header : ssdp_headers(answer)) {
        if (support::iequals_ascii(header.name, "server")) {
            server = header.value;
        } else if (support::iequals_ascii(header.name, "x-symcon-name")) {
            symcon_name = header.value;
        } else if (support::iequals_ascii(header.name, "usn") || support::iequals_ascii(header.name, "nt") ||
                   support::iequals_ascii(header.name, "st")) {
            harmony = harmony || support::ascii_lower(header.value).contains(harmony_urn);
        } else if (support::iequals_ascii(header.name, "location")) {
            location = parse_location(header.value);
        }
    }

    // A matching name is not enough: without a usable LOCATION that names the sender, the answer
    // identifies nothing.
    if (!location || (location->scheme != "http" && location->scheme != "https") ||
        !points_at_sender(*location, sender)) {
        return std::nullopt;
    }
    if (support::ascii_lower(server).starts_with("ip-symcon") ||
        support::ascii_lower(symcon_name).contains("ip-symcon")) {
        return DiscoveryResult{support::dotted(sender), std::to_string(location->port.value_or(symcon_default_port)),
                               "IP-Symcon", "SYMCON"};
    }
    if (harmony) return DiscoveryResult{support::dotted(sender), "8088", "Harmony Hub", "HARMONY-HUB"};
    return std::nullopt;
}

}  // namespace orvessa::discovery
