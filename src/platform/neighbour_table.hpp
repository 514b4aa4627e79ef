#pragma once

#include <array>
#include <map>
#include <optional>

namespace orvessa::platform {

// What the system's neighbour table (ARP) says of one IPv4 address on a link.
enum class NeighbourState {
    failed,     // the link-layer address was asked for and nobody answered
    resolving,  // asked for, no answer yet
    reachable,  // known: answering, or answered before and not yet found gone
};

// The IPv4 entries of the neighbour table, by address (four octets in network order; of all
// links, and for an address on several the most hopeful state). None when the table cannot be
// read, and then every host is worth a probe. Reading waits on nothing: the system answers at
// once.
std::optional<std::map<std::array<unsigned char, 4>, NeighbourState>> read_ipv4_neighbours();

}  // namespace orvessa::platform
