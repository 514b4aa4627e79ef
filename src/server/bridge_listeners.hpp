#pragma once

#include "platform/unique_fd.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <expected>
#include <span>
#include <vector>

namespace orvessa::server {

// The bridge's listening sockets on its one address and the worker contexts that serve their
// connections. How many listeners there are, and what keeps a second bridge off the address,
// is the system's (platform/listeners.hpp, platform/instance_lock.hpp): on Linux one listener
// per worker, all bound with SO_REUSEPORT, so that the kernel spreads new connections over the
// workers, behind an instance lock that a second bridge fails to take with "Address already in
// use"; elsewhere one listener whose worker hands connections to the others, and whose bind is
// the lock. A port held by another program refuses the bind itself.
class BridgeListeners {
public:
    // Binds and listens on `endpoint`, on the first contexts, one listener each. Port 0 takes a
    // free port for the first socket and binds the others to that port.
    static std::expected<BridgeListeners, boost::system::error_code> bind(
        const boost::asio::ip::tcp::endpoint& endpoint, std::span<boost::asio::io_context* const> contexts);

    // The listeners, listener i on context i of `workers()`.
    std::vector<boost::asio::ip::tcp::acceptor>& acceptors() { return acceptors_; }
    // Every context given to bind, in its order: the workers that serve the connections.
    std::span<boost::asio::io_context* const> workers() const { return workers_; }
    unsigned short port() const { return port_; }

private:
    BridgeListeners(platform::UniqueFd lock, std::vector<boost::asio::ip::tcp::acceptor> acceptors,
                    std::vector<boost::asio::io_context*> workers, unsigned short port)
        : lock_(std::move(lock)), acceptors_(std::move(acceptors)), workers_(std::move(workers)), port_(port) {}

    platform::UniqueFd lock_;  // -1 where the bind is the lock
    std::vector<boost::asio::ip::tcp::acceptor> acceptors_;
    std::vector<boost::asio::io_context*> workers_;
    unsigned short port_;
};

}  // namespace orvessa::server
