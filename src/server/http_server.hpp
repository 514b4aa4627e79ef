#pragma once

#include "server/router.hpp"
#include "support/runtime.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <memory>

namespace orvessa::server {

// Serves HTTP/1.1 on the bound listener: every accepted connection is handed to the next
// context of the runtime and served there by a coroutine of its own. Runs until the
// listener is closed; a failed accept does not end serving.
asio::awaitable<boost::system::error_code> serve(asio::ip::tcp::acceptor& listener,
                                                 support::Runtime& runtime,
                                                 std::shared_ptr<const Router> router);

}  // namespace orvessa::server
