#include "server/bridge_listeners.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

namespace orvessa::server {
namespace {

using boost::asio::ip::tcp;

// Binds the abstract Unix socket "orvessa-bridge <address>:<port>"; fails with EADDRINUSE
// while another process holds it.
std::expected<support::UniqueFd, boost::system::error_code> take_instance_lock(const tcp::endpoint& endpoint) {
    support::UniqueFd lock{::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    if (lock.get() < 0) return std::unexpected(boost::system::error_code(errno, boost::system::system_category()));
    const std::string name = "orvessa-bridge " + endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path[0] stays 0: the name is in the abstract namespace, not a file.
    const std::size_t length = std::min(name.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name.data(), length);
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    if (::bind(lock.get(), reinterpret_cast<const sockaddr*>(&address), size) != 0)
        return std::unexpected(boost::system::error_code(errno, boost::system::system_category()));
    return lock;
}

using reuse_port = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

}  // namespace

std::expected<BridgeListeners, boost::system::error_code> BridgeListeners::bind(
    const tcp::endpoint& endpoint, std::span<boost::asio::io_context* const> contexts) {
    tcp::endpoint bound = endpoint;
    std::optional<support::UniqueFd> lock;
    if (endpoint.port() != 0) {
        auto taken = take_instance_lock(endpoint);
        if (!taken) return std::unexpected(taken.error());
        lock.emplace(std::move(*taken));
    }
    std::vector<tcp::acceptor> acceptors;
    acceptors.reserve(contexts.size());
    boost::system::error_code ec;
    for (auto* context : contexts) {
        tcp::acceptor& listener = acceptors.emplace_back(*context);
        listener.open(bound.protocol(), ec);
        // Address reuse lets a restarted bridge bind while connections of the previous one are
        // still in TIME_WAIT; a port held by a listening bridge still refuses the bind.
        if (!ec) listener.set_option(boost::asio::socket_base::reuse_address(true), ec);
        if (!ec) listener.set_option(reuse_port(true), ec);
        if (!ec) listener.bind(bound, ec);
        if (!ec) listener.listen(boost::asio::socket_base::max_listen_connections, ec);
        if (ec) return std::unexpected(ec);
        if (bound.port() == 0) {
            bound.port(listener.local_endpoint().port());
            auto taken = take_instance_lock(bound);
            if (!taken) return std::unexpected(taken.error());
            lock.emplace(std::move(*taken));
        }
    }
    if (!lock) return std::unexpected(boost::asio::error::make_error_code(boost::asio::error::invalid_argument));
    return BridgeListeners{std::move(*lock), std::move(acceptors), bound.port()};
}

}  // namespace orvessa::server
