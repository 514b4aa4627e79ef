#pragma once

#include "server/bridge_state.hpp"
#include "server/http_types.hpp"

#include <boost/asio/awaitable.hpp>

namespace orvessa::server {

// POST /openccu/catalog: imports the devices and programs of an OpenCCU central on the LAN.
asio::awaitable<RouteAnswer> openccu_catalog_route(const BridgeState& state, const RouteRequest& request);

}  // namespace orvessa::server
