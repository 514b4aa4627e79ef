#include "platform/neighbour_table.hpp"

namespace orvessa::platform {

// POSIX has no neighbour table to read, so none is known and every host is probed: the same
// results, only the absent hosts take their probe's time-out. (macOS lists its ARP entries
// through the routing socket's sysctl: CTL_NET, PF_ROUTE, NET_RT_FLAGS with RTF_LLINFO, where
// an entry with a link-layer address is reachable and one without is still resolving.)
std::optional<std::map<std::array<unsigned char, 4>, NeighbourState>> read_ipv4_neighbours() {
    return std::nullopt;
}

}  // namespace orvessa::platform
