#include "platform/socket.hpp"

#include <sys/socket.h>

namespace orvessa::platform {

// Both properties are set as the socket is made, so no child started meanwhile inherits it.
int open_socket(int domain, int type, int protocol, bool non_blocking) {
    return ::socket(domain, type | SOCK_CLOEXEC | (non_blocking ? SOCK_NONBLOCK : 0), protocol);
}

}  // namespace orvessa::platform
