#include "platform/socket.hpp"

#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>

namespace orvessa::platform {

// macOS has no SOCK_CLOEXEC or SOCK_NONBLOCK, so both are set on the socket once it exists. A
// child started between the two calls inherits nothing of it either: the bridge starts its
// children with every descriptor beyond the standard three closed (on macOS
// POSIX_SPAWN_CLOEXEC_DEFAULT).
int open_socket(int domain, int type, int protocol, bool non_blocking) {
    UniqueFd socket{::socket(domain, type, protocol)};
    if (socket.get() < 0) return -1;
    if (::fcntl(socket.get(), F_SETFD, FD_CLOEXEC) != 0) return -1;
    if (non_blocking) {
        const int flags = ::fcntl(socket.get(), F_GETFL);
        if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) != 0) return -1;
    }
    return socket.release();
}

}  // namespace orvessa::platform
