#pragma once

#include "support/ipv4_address.hpp"

#include <optional>
#include <string>

namespace orvessa::server {

// The first three octets of this computer's LAN IPv4 address ("192.168.1" for 192.168.1.23),
// taken from the local address that the system would use towards the outside; none when
// there is no such address or it is unspecified, loopback or link-local. Sends no packet
// and never fails.
std::optional<std::string> detect_lan_subnet_prefix();

// The prefix for one local IPv4 address (octets in network order), or none for 0.0.0.0,
// 127.x.x.x and 169.254.x.x.
std::optional<std::string> lan_prefix_of(const support::Ipv4Address& address);

}  // namespace orvessa::server
