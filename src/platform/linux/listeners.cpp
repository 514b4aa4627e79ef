#include "platform/listeners.hpp"

#include <sys/socket.h>

#include <cerrno>

// One listener per worker, all bound with SO_REUSEPORT: the kernel spreads new connections over
// them by a hash of their addresses, and every worker accepts its own without a hand-over
// between threads. (platform/instance_lock.hpp keeps a second bridge off the shared port.)
namespace orvessa::platform {

std::size_t listening_sockets(std::size_t workers) { return workers; }

boost::system::error_code share_listening_address(int socket) {
    const int one = 1;
    if (::setsockopt(socket, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0)
        return boost::system::error_code(errno, boost::system::system_category());
    return {};
}

}  // namespace orvessa::platform
