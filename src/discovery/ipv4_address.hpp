#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace orvessa::discovery {

// An IPv4 address as its four octets in network order.
using Ipv4Octets = std::array<unsigned char, 4>;

// Reads strict dotted decimal: four parts of one to three digits, no sign, no leading zero
// (other than a lone "0"), each at most 255.
std::optional<Ipv4Octets> parse_ipv4(std::string_view text);

// "192.168.1.20".
std::string dotted(const Ipv4Octets& address);

// In 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16.
bool is_private_ipv4(const Ipv4Octets& address);

}  // namespace orvessa::discovery
