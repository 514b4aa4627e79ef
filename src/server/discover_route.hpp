#pragma once

#include "server/bridge_state.hpp"
#include "server/http_types.hpp"

namespace orvessa::server {

// POST /discover: reads a discovery request, checks the bridge session, validates the request
// (400 with the reason; a network that is neither private nor the computer's LAN is refused
// too, before any probe) and answers the de-duplicated devices found as a JSON array.
asio::awaitable<RouteAnswer> discover_route(const BridgeState& state, const RouteRequest& request);

}  // namespace orvessa::server
