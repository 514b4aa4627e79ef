#pragma once

#include "support/unique_fd.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <expected>
#include <span>
#include <vector>

namespace orvessa::server {

// The bridge's listening sockets: one per worker context, all bound to the same address with
// SO_REUSEPORT, so that the kernel spreads new connections over them and every worker accepts
// its own connections without a hand-over between threads.
//
// SO_REUSEPORT alone would let a second bridge of the same user bind the port as well and take
// a share of the connections. So before binding, a bridge takes the address's instance lock, an
// abstract Unix socket named after the address (scoped to the network namespace, like the port,
// and released by the kernel when the process ends): a second bridge fails there with "Address
// already in use", as it fails to bind a taken port. A port held by another program without
// SO_REUSEPORT refuses the bind itself.
class BridgeListeners {
public:
    // Binds and listens on `endpoint` once per context. Port 0 takes a free port for the first
    // socket and binds the others to that port.
    static std::expected<BridgeListeners, boost::system::error_code> bind(
        const boost::asio::ip::tcp::endpoint& endpoint, std::span<boost::asio::io_context* const> contexts);

    // One acceptor per context, in the order of the contexts.
    std::vector<boost::asio::ip::tcp::acceptor>& acceptors() { return acceptors_; }
    unsigned short port() const { return port_; }

private:
    BridgeListeners(support::UniqueFd lock, std::vector<boost::asio::ip::tcp::acceptor> acceptors, unsigned short port)
        : lock_(std::move(lock)), acceptors_(std::move(acceptors)), port_(port) {}

    support::UniqueFd lock_;
    std::vector<boost::asio::ip::tcp::acceptor> acceptors_;
    unsigned short port_;
};

}  // namespace orvessa::server
