#pragma once

#include "server/bridge_state.hpp"
#include "server/http_types.hpp"

namespace orvessa::server {

// GET /devices/{id}/packages: the apps on the selected VQ72, classified and sorted.
asio::awaitable<RouteAnswer> packages_route(const BridgeState& state, const RouteRequest& request);

// POST /devices/{id}/packages/{package}/uninstall: uninstalls a user-installed app.
asio::awaitable<RouteAnswer> uninstall_package_route(const BridgeState& state,
                                                     const RouteRequest& request);

// POST /devices/{id}/packages/{package}/restore-factory: removes the launcher's installed update.
asio::awaitable<RouteAnswer> restore_factory_quillora_route(const BridgeState& state,
                                                            const RouteRequest& request);

}  // namespace orvessa::server
