#pragma once

#include "server/bridge_listeners.hpp"
#include "server/router.hpp"
#include "server/serving_limits.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <memory>

namespace orvessa::server {

// Serves HTTP/1.1 on the bound listeners with their workers: each listener accepts on its own
// worker's context, which serves each connection, by a coroutine of its own, itself or, when it
// serves more connections than another worker, hands it to the least busy one. Blocks until
// every listener is closed (each closed on its own context) and returns the error that ended
// the first one; a failed accept does not end serving.
//
// `limits` are fitted to the descriptors the process has left when serving begins (see
// ServingLimits::within). At the cap on connections, or when the descriptors outside the
// connections reach into the reserve, no connection is accepted until the longest waiting of
// those that wait on their clients (idle, or in a request head or body) is closed; a head not
// complete within its time limit, or a body that stalls, closes its connection; an upgrade past
// the cap on event streams is answered 503 "The bridge is busy; try again in a moment.".
boost::system::error_code serve(BridgeListeners& listeners, std::shared_ptr<const Router> router, ServingLimits limits = {});

}  // namespace orvessa::server
