#pragma once

#include "discovery/discovery_source.hpp"

#include <boost/json/fwd.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvessa::discovery {

// The body of a discovery request as the client sent it.
struct DiscoveryRequest {
    std::string source;
    std::string subnet_prefix;
    std::uint16_t from = 0;
    std::uint16_t to = 0;

    friend bool operator==(const DiscoveryRequest&, const DiscoveryRequest&) = default;
};

// A validated request: `source` is "ALL" or the wire name of one of `discovery_sources`,
// `subnet_prefix` is three octets as the client wrote them (trimmed, trailing dots removed),
// 1 <= from <= to <= 254.
struct NormalizedDiscoveryRequest {
    std::string source;
    std::string subnet_prefix;
    std::uint16_t from = 1;
    std::uint16_t to = 254;

    friend bool operator==(const NormalizedDiscoveryRequest&, const NormalizedDiscoveryRequest&) = default;
};

// Reads a request from a JSON object with the members "source", "subnetPrefix", "from" and
// "to" (others ignored), or from an array of exactly those four values in that order. On a
// missing member, a wrong type or a number outside 0..65535 gives what is wrong, as a phrase.
std::expected<DiscoveryRequest, std::string> read_discovery_request(const boost::json::value& body);

// Validates and normalises a request; the failure is the message the client gets.
std::expected<NormalizedDiscoveryRequest, std::string> normalize_request(const DiscoveryRequest& request);

// The refusal of a prefix that `prefix_may_be_scanned` rejects.
inline constexpr std::string_view non_private_prefix_message = "Subnet prefix must be a private IPv4 network";

// True when a run may probe the network of `prefix` (three octets as `normalize_request`
// accepts them): a private network (10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16), where the
// devices of a home network live, or the computer's own LAN (`lan_prefix`, as /health reports
// it), whatever its range. Loopback, link-local, the cloud metadata address and public
// networks are refused: a run sends requests to every host of the network on seven ports.
bool prefix_may_be_scanned(std::string_view prefix, const std::optional<std::string>& lan_prefix);

// True when the address's first three octets, written in decimal and joined by ".", equal the
// request's prefix text exactly and its last octet lies between `from` and `to`.
bool in_range(const std::array<unsigned char, 4>& address, const NormalizedDiscoveryRequest& request);

// True when `requested` (a validated request's source) is "ALL" or the wire name of `source`:
// whether a run for `requested` keeps a result of `source`.
bool source_selected(std::string_view requested, DiscoverySource source);

}  // namespace orvessa::discovery
