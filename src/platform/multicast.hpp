#pragma once

#include <array>

namespace orvessa::platform {

// One IPv4 interface that is up and can multicast: its index (if_nametoindex) and one of its
// addresses, four octets in network order. Linux names an interface by its index, the BSD
// forms by its address.
struct MulticastInterface {
    unsigned index;
    std::array<unsigned char, 4> address;
};

// Joins the IPv4 group `group` on `interface`; 0, or the errno (EADDRINUSE when the socket is a
// member there already).
int join_multicast_group(int socket, const std::array<unsigned char, 4>& group, const MulticastInterface& interface);

// Makes `interface` the one the socket's multicast datagrams leave by. False with errno set when
// it cannot.
bool send_multicast_on(int socket, const MulticastInterface& interface);

}  // namespace orvessa::platform
