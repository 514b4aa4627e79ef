#pragma once

#include "server/bridge_state.hpp"
#include "server/http_types.hpp"

namespace orvessa::server {

// GET /devices/{id}/firmware: {"build": the firmware build identifier}.
asio::awaitable<RouteAnswer> firmware_route(const BridgeState& state, const RouteRequest& request);

// POST /devices/{id}/bugreport: an Android bug report as a ZIP download. One at a time in the
// whole bridge; a second request is refused at once.
asio::awaitable<RouteAnswer> bugreport_route(const BridgeState& state, const RouteRequest& request);

// The startup diagnostics: GET /devices/{id}/startup/logs, GET /devices/{id}/startup/context
// and POST /devices/{id}/startup/relaunch, each answering {"output": ...}.
asio::awaitable<RouteAnswer> startup_logs_route(const BridgeState& state,
                                                const RouteRequest& request);
asio::awaitable<RouteAnswer> startup_context_route(const BridgeState& state,
                                                   const RouteRequest& request);
asio::awaitable<RouteAnswer> startup_relaunch_route(const BridgeState& state,
                                                    const RouteRequest& request);

}  // namespace orvessa::server
