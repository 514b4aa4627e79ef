#pragma once

#include "server/router.hpp"
#include "server/serving_workers.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>

namespace orvessa::server {

// Serves one connection, request after request, until the client leaves, a request asks for the
// connection to close, or an upgrade takes it over. While it waits on its client it is listed in
// its worker's waiting connections: idle before a request's first byte, then in the head, which
// must be complete within the head time limit, then in the body, which must not stall longer
// than the stall limit; a list that closes its socket ends the connection. A client that goes
// away while its request is handled cancels the handler. An upgrade past the cap on event
// streams is answered as the bridge being busy.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const Router> router,
                                              ServedBy worker);

}  // namespace orvessa::server
