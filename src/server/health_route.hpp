#pragma once

#include "server/bridge_state.hpp"
#include "server/http_types.hpp"

namespace orvessa::server {

// GET /health: the bridge's version, the pinned adb's state and the LAN prefix. Needs no
// session and no Origin, so a command-line client with the right Host can call it. When the
// bridge is too short of descriptors or processes to probe adb, it answers support::bridge_busy()
// instead of reporting adb unavailable.
asio::awaitable<RouteAnswer> health_route(const BridgeState& state, const RouteRequest& request);

}  // namespace orvessa::server
