#pragma once

#include "server/router.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <memory>
#include <span>

namespace orvessa::server {

// Serves HTTP/1.1 on the bound listeners, one per worker context: each worker accepts on its own
// listener and serves each connection, by a coroutine of its own, on its own context or, when
// it serves more connections than another worker, on the context of the least busy one.
// Blocks until every listener is closed (each closed on its own context) and returns the error
// that ended the first one; a failed accept does not end serving.
boost::system::error_code serve(std::span<asio::ip::tcp::acceptor> listeners, std::shared_ptr<const Router> router);

}  // namespace orvessa::server
