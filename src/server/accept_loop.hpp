#pragma once

#include "server/router.hpp"
#include "server/serving_workers.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <memory>

namespace orvessa::server {

// Accepts on worker `self`'s listener and serves each connection on the same context, or on the
// context of a worker with fewer connections. A connection is taken only once there is room for
// it: below the cap on connections, which leaves the descriptor reserve free, and above the
// reserve by its descriptor's number. Until then it waits in the listener's queue while the
// connections that have waited longest on their clients are closed; and when none can be, the
// bridge takes no more connections until some end. Returns the error that ended accepting: the
// listener closed, or its wait cancelled.
boost::asio::awaitable<boost::system::error_code> accept_connections(boost::asio::ip::tcp::acceptor& listener,
                                                                     std::shared_ptr<Serving> workers,
                                                                     std::size_t self,
                                                                     std::shared_ptr<const Router> router);

}  // namespace orvessa::server
