#pragma once

#include "server/bridge_state.hpp"
#include "server/http_types.hpp"

#include <boost/asio/awaitable.hpp>

namespace orvessa::server {

// POST /symcon/catalog: imports the device catalog of an IP-Symcon server on the LAN.
asio::awaitable<RouteAnswer> symcon_catalog_route(const BridgeState& state, const RouteRequest& request);

}  // namespace orvessa::server
