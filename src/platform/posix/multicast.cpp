#include "platform/multicast.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

// The forms Linux and the BSDs share: the interface named by its address, ip_mreq for the
// membership and an in_addr for the outgoing interface. Linux's ip_mreqn, by index, is missing
// on macOS, which names the outgoing interface by index with IP_MULTICAST_IFINDEX instead.
namespace orvessa::platform {

int join_multicast_group(int socket, const std::array<unsigned char, 4>& group, const MulticastInterface& interface) {
    ip_mreq request{};
    std::memcpy(&request.imr_multiaddr.s_addr, group.data(), group.size());
    std::memcpy(&request.imr_interface.s_addr, interface.address.data(), interface.address.size());
    return ::setsockopt(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0 ? 0 : errno;
}

bool send_multicast_on(int socket, const MulticastInterface& interface) {
    in_addr outgoing{};
    std::memcpy(&outgoing.s_addr, interface.address.data(), interface.address.size());
    return ::setsockopt(socket, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing) == 0;
}

}  // namespace orvessa::platform
