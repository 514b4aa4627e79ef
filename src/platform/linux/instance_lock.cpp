#include "platform/instance_lock.hpp"

#include "platform/unique_fd.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

// The listeners share their port with SO_REUSEPORT (platform/listeners.hpp), which would let a
// second bridge bind it too. The lock is an abstract Unix socket named after the address: scoped
// to the network namespace like the port, never left behind as a file, and released by the
// kernel when the process ends.
namespace orvessa::platform {

// Binds the abstract Unix socket "orvessa-bridge <address>:<port>".
std::expected<int, boost::system::error_code> take_instance_lock(std::string_view address, unsigned short port) {
    const auto failed = [] { return std::unexpected(boost::system::error_code(errno, boost::system::system_category())); };
    UniqueFd lock{::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    if (lock.get() < 0) return failed();
    const std::string name = "orvessa-bridge " + std::string(address) + ":" + std::to_string(port);
    sockaddr_un named{};
    named.sun_family = AF_UNIX;
    // sun_path[0] stays 0: the name is in the abstract namespace, not a file.
    const std::size_t length = std::min(name.size(), sizeof named.sun_path - 1);
    std::memcpy(named.sun_path + 1, name.data(), length);
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    if (::bind(lock.get(), reinterpret_cast<const sockaddr*>(&named), size) != 0) return failed();
    return lock.release();
}

}  // namespace orvessa::platform
