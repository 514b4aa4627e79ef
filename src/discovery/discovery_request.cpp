#include "discovery/discovery_request.hpp"

#include "support/ipv4_address.hpp"
#include "support/text.hpp"

#include <boost/json/value.hpp>

#include <algorithm>
#include <optional>

namespace orvessa::discovery {
namespace {

namespace json = boost::json;

constexpr std::size_t member_count = 4;
// The position in this list is also the position in the array form and the index used by
// read_discovery_request, so the order cannot change on its own.
constexpr std::array<std::string_view, member_count> member_names{"source", "subnetPrefix", "from", "to"};

std::expected<std::string, std::string> read_text(const json::value& value, std::string_view name) {
    if (const auto* s = value.if_string()) return std::string(s->data(), s->size());
    return std::unexpected("invalid type for `" + std::string(name) + "`, expected a string");
}

// Boost.JSON holds an integer as signed or unsigned, so both are tried. A negative number, a
// fraction or a non-number leaves `number` empty and gets the same message as one above 65535.
std::expected<std::uint16_t, std::string> read_port_number(const json::value& value, std::string_view name) {
    std::optional<std::uint64_t> number;
    if (const auto* i = value.if_int64()) {
        if (*i >= 0) number = static_cast<std::uint64_t>(*i);
    } else if (const auto* u = value.if_uint64()) {
        number = *u;
    }
    if (!number || *number > 65535) {
        return std::unexpected("invalid value for `" + std::string(name) + "`, expected an integer from 0 to 65535");
    }
    return static_cast<std::uint16_t>(*number);
}

// The four member values in declared order, from either accepted shape.
std::expected<std::array<const json::value*, member_count>, std::string> members(const json::value& body) {
    // The pointers refer into `body`, which must outlive them. On success none is null; a member
    // whose JSON value is null counts as present and is refused later by its type check.
    std::array<const json::value*, member_count> out{};
    if (const auto* object = body.if_object()) {
        for (std::size_t i = 0; i < member_count; ++i) {
            out[i] = object->if_contains(member_names[i]);
            if (!out[i]) return std::unexpected("missing field `" + std::string(member_names[i]) + "`");
        }
        return out;
    }
    if (const auto* array = body.if_array()) {
        if (array->size() != member_count) {
            return std::unexpected("invalid length " + std::to_string(array->size()) +
                                   ", expected an array of 4 elements");
        }
        for (std::size_t i = 0; i < member_count; ++i) out[i] = &(*array)[i];
        return out;
    }
    return std::unexpected(std::string("invalid type, expected a discovery request object"));
}

// An unsigned decimal octet: digits only, optionally after a single "+", value 0..255.
std::optional<unsigned char> octet_value(std::string_view part) {
    if (part.starts_with('+')) part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255) return std::nullopt;
    }
    return static_cast<unsigned char>(value);
}

// The numbers of a prefix of exactly three octets, as the client may write them.
std::optional<std::array<unsigned char, 3>> prefix_octets(std::string_view prefix) {
    std::array<unsigned char, 3> octets{};
    std::size_t parts = 0;
    while (true) {
        const auto dot = prefix.find('.');
        const auto octet = octet_value(prefix.substr(0, dot));
        if (!octet || parts == octets.size()) return std::nullopt;
        octets[parts++] = *octet;
        if (dot == std::string_view::npos) break;
        prefix.remove_prefix(dot + 1);
    }
    if (parts != octets.size()) return std::nullopt;
    return octets;
}

std::uint16_t clamp_host(std::uint16_t n) { return std::clamp<std::uint16_t>(n, 1, 254); }

}  // namespace

std::expected<DiscoveryRequest, std::string> read_discovery_request(const json::value& body) {
    auto values = members(body);
    if (!values) return std::unexpected(std::move(values.error()));
    // Members are read in declared order, so when several are wrong the message names the earliest
    // one.
    auto source = read_text(*(*values)[0], member_names[0]);
    if (!source) return std::unexpected(std::move(source.error()));
    auto prefix = read_text(*(*values)[1], member_names[1]);
    if (!prefix) return std::unexpected(std::move(prefix.error()));
    const auto from = read_port_number(*(*values)[2], member_names[2]);
    if (!from) return std::unexpected(from.error());
    const auto to = read_port_number(*(*values)[3], member_names[3]);
    if (!to) return std::unexpected(to.error());
    return DiscoveryRequest{std::move(*source), std::move(*prefix), *from, *to};
}

std::expected<NormalizedDiscoveryRequest, std::string> normalize_request(const DiscoveryRequest& request) {
    std::string_view prefix = support::trim(request.subnet_prefix);
    while (prefix.ends_with('.')) prefix.remove_suffix(1);
    if (!prefix_octets(prefix)) return std::unexpected(std::string("Subnet prefix must contain three IPv4 octets"));

    const auto from = clamp_host(request.from);
    const auto to = clamp_host(request.to);
    if (from > to) return std::unexpected(std::string("Discovery start must not exceed discovery end"));

    auto source = support::ascii_upper(support::trim(request.source));
    const bool known =
        source == all_sources || std::ranges::find(discovery_sources, source, wire_name) != discovery_sources.end();
    if (!known) return std::unexpected(std::string("Unsupported discovery source"));

    return NormalizedDiscoveryRequest{std::move(source), std::string(prefix), from, to};
}

bool prefix_may_be_scanned(std::string_view prefix, const std::optional<std::string>& lan_prefix) {
    const auto octets = prefix_octets(prefix);
    if (!octets) return false;
    const auto [a, b, c] = *octets;
    if (support::is_private_ipv4({a, b, c, 0})) return true;
    return lan_prefix && prefix_octets(*lan_prefix) == octets;
}

bool in_range(const std::array<unsigned char, 4>& address, const NormalizedDiscoveryRequest& request) {
    return support::dotted_prefix(address) == request.subnet_prefix && address[3] >= request.from &&
           address[3] <= request.to;
}

bool source_selected(std::string_view requested, DiscoverySource source) {
    return requested == all_sources || requested == wire_name(source);
}

}  // namespace orvessa::discovery
