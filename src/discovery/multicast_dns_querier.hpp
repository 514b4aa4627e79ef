#pragma once

#include "discovery/mdns_querier.hpp"

#include <expected>
#include <memory>
#include <string>

namespace orvessa::discovery {

// Starts a querier that needs no system daemon and no thread: one UDP socket on port 5353
// (shared with any responder already there), joined to 224.0.0.251 on every multicast-capable
// IPv4 interface. The socket is kept for the querier's life and is waited on by whoever serves
// the querier, on that one's executor; what arrives while nobody serves it is dropped. While
// served, it multicasts PTR questions for each browsed type at once and then after 1, 2, 4…
// seconds, on each interface, and asks for the SRV, TXT and A records that the answers leave
// out. Questions ask for multicast answers, because on a shared port only those reach every
// listener. Fails when the socket cannot be set up.
std::expected<std::unique_ptr<MdnsQuerier>, std::string> start_multicast_dns_querier();

}  // namespace orvessa::discovery
