#pragma once

#include "support/ipv4_address.hpp"

#include <map>
#include <optional>

namespace orvessa::discovery {

// What the system's neighbour table (ARP) says of one IPv4 address on a link.
enum class NeighbourState {
    failed,     // the link-layer address was asked for and nobody answered
    resolving,  // asked for, no answer yet
    reachable,  // known: answering, or answered before and not yet found gone
};

// The IPv4 entries of the neighbour table, by address (of all links; for an address on several,
// the most hopeful state). None when the table cannot be read: Linux reads it over rtnetlink
// (RTM_GETNEIGH, no privilege needed); elsewhere there is none. Reading waits on nothing: the
// system answers the dump at once.
std::optional<std::map<support::Ipv4Address, NeighbourState>> read_ipv4_neighbours();

}  // namespace orvessa::discovery
