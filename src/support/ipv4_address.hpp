#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace orvessa::support {

// An IPv4 address as its four octets in network order: the byte form of Boost.Asio's
// ip::address_v4 (its bytes_type), so an address converts to and from a socket's endpoint
// without copying octet by octet.
using Ipv4Address = std::array<unsigned char, 4>;

// Reads strict dotted decimal: four parts of one to three digits, no sign, no leading zero
// (other than a lone "0"), each at most 255.
std::optional<Ipv4Address> parse_ipv4(std::string_view text);

// Dotted decimal, for example "192.168.1.20".
std::string dotted(const Ipv4Address& address);

// The first three octets in dotted decimal, "192.168.1" for 192.168.1.20: the subnet prefix
// of the address's /24 network as the bridge writes it.
std::string dotted_prefix(const Ipv4Address& address);

// In 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16: the ranges of a home network, where the TVs
// and home-automation controllers the bridge talks to live. Loopback, link-local and public
// addresses are not private.
bool is_private_ipv4(const Ipv4Address& address);

}  // namespace orvessa::support
