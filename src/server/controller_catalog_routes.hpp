#pragma once

#include "server/bridge_state.hpp"
#include "server/http_types.hpp"
#include "support/checked.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <string_view>

namespace orvessa::server {

// POST /symcon/catalog: imports the device catalog of an IP-Symcon server on the LAN.
asio::awaitable<RouteAnswer> symcon_catalog_route(const BridgeState& state, const RouteRequest& request);

// POST /openccu/catalog: imports the devices and programs of an OpenCCU central on the LAN.
asio::awaitable<RouteAnswer> openccu_catalog_route(const BridgeState& state, const RouteRequest& request);

// Runs a controller import as a task of its own, which the route's cancellation reaches: a
// client that goes away ends its import's calls (an OpenCCU import still logs out). Answers 200
// with the document (members sorted by key), 400 with the import's message, or 400 with
// `abnormal_end` when the task failed unexpectedly or was cancelled.
asio::awaitable<RouteAnswer> answer_import(asio::awaitable<support::Checked<boost::json::object>> import,
                                           std::string_view abnormal_end);

}  // namespace orvessa::server
