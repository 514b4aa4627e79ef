#pragma once

#include "server/bridge_state.hpp"
#include "server/http_types.hpp"

namespace orvessa::server {

// POST /session/handshake: a bearer token for a page from an allowed origin.
asio::awaitable<RouteAnswer> session_handshake_route(const BridgeState& state, const RouteRequest& request);

// GET /devices: the current device snapshot, the selected device marked.
asio::awaitable<RouteAnswer> devices_route(const BridgeState& state, const RouteRequest& request);

// POST /devices/{id}/connect: selects a VQ72 that is ready over USB.
asio::awaitable<RouteAnswer> connect_route(const BridgeState& state, const RouteRequest& request);

// POST /devices/{id}/disconnect: releases the selected VQ72.
asio::awaitable<RouteAnswer> disconnect_route(const BridgeState& state, const RouteRequest& request);

}  // namespace orvessa::server
