/*
 * Joins multicast groups and selects the interface for outgoing multicast, both through socket
 * options that take an interface index.
 */
#include "platform/multicast.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

// Linux names the interface by its index (ip_mreqn), whatever addresses it holds.
namespace orvessa::platform {

int join_multicast_group(int socket, const std::array<unsigned char, 4>& group, const MulticastInterface& interface) {
    ip_mreqn request{};
    // The four bytes are already in network order, first octet first, so they are copied without
    // conversion.
    std::memcpy(&request.imr_multiaddr.s_addr, group.data(), group.size());
    request.imr_ifindex = static_cast<int>(interface.index);
    return ::setsockopt(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0 ? 0 : errno;
}

bool send_multicast_on(int socket, const MulticastInterface& interface) {
    ip_mreqn outgoing{};
    outgoing.imr_ifindex = static_cast<int>(interface.index);
    // This steers sending only; it joins no group.
    return ::setsockopt(socket, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing) == 0;
}

}  // namespace orvessa::platform
