#include "server/bridge_listeners.hpp"

#include "platform/instance_lock.hpp"
#include "platform/listeners.hpp"

#include <boost/asio/steady_timer.hpp>

#include <optional>
#include <string>

namespace orvessa::server {

using boost::asio::ip::tcp;

std::expected<BridgeListeners, boost::system::error_code> BridgeListeners::bind(
    const tcp::endpoint& endpoint, std::span<boost::asio::io_context* const> contexts) {
    const auto take_lock = [](const tcp::endpoint& at) {
        return platform::take_instance_lock(at.address().to_string(), at.port());
    };
    tcp::endpoint bound = endpoint;
    std::optional<platform::UniqueFd> lock;
    if (endpoint.port() != 0) {
        auto taken = take_lock(endpoint);
        if (!taken) return std::unexpected(taken.error());
        lock.emplace(*taken);
    }
    const std::size_t count = platform::listening_sockets(contexts.size());
    std::vector<tcp::acceptor> acceptors;
    acceptors.reserve(count);
    boost::system::error_code ec;
    for (auto* context : contexts.first(count)) {
        tcp::acceptor& listener = acceptors.emplace_back(*context);
        listener.open(bound.protocol(), ec);
        // Address reuse lets a restarted bridge bind while connections of the previous one are
        // still in TIME_WAIT; a port held by a listening bridge still refuses the bind.
        if (!ec) listener.set_option(boost::asio::socket_base::reuse_address(true), ec);
        if (!ec) ec = platform::share_listening_address(listener.native_handle());
        if (!ec) listener.bind(bound, ec);
        if (!ec) listener.listen(boost::asio::socket_base::max_listen_connections, ec);
        if (ec) return std::unexpected(ec);
        if (bound.port() == 0) {
            bound.port(listener.local_endpoint().port());
            auto taken = take_lock(bound);
            if (!taken) return std::unexpected(taken.error());
            lock.emplace(*taken);
        }
    }
    if (!lock) return std::unexpected(boost::asio::error::make_error_code(boost::asio::error::invalid_argument));
    // A context opens its reactor's descriptors with its first socket or timer. The workers
    // without a listener open theirs now too, so that the bound listeners hold every descriptor
    // that serving starts from: serve() fits its limits to the descriptors left, and a reactor
    // opened later would sit in the reserve they keep free.
    for (auto* context : contexts.subspan(count)) boost::asio::steady_timer opened{*context};
    return BridgeListeners{std::move(*lock), std::move(acceptors), {contexts.begin(), contexts.end()}, bound.port()};
}

}  // namespace orvessa::server
