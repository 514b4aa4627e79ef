#pragma once

#include "server/bridge_state.hpp"
#include "server/http_types.hpp"

#include <functional>

namespace orvessa::server {

using RouteHandler = std::function<asio::awaitable<RouteAnswer>(const BridgeState&, const RouteRequest&)>;

// Guards one matched route: checks the Host header and the Origin, answers every preflight
// itself and adds the CORS headers to the answers given to allowed origins.
asio::awaitable<RouteAnswer> bridge_http_guard(const BridgeState& state, const RouteRequest& request,
                                               const RouteHandler& route);

}  // namespace orvessa::server
