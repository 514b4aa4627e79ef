/*
 * Refuses a request without a bridge session before any device lookup starts; the lookup then
 * takes the first path parameter, so the route's pattern must have one.
 */
#include "server/device_route_access.hpp"

#include "server/ready_selected_device.hpp"
#include "server/require_bridge_session.hpp"

namespace orvessa::server {

asio::awaitable<std::expected<contracts::BridgeDevice, support::Refusal>> require_ready_device(
    const BridgeState& state, const RouteRequest& request) {
    if (auto session = require_bridge_session(state, request); !session) {
        co_return std::unexpected(std::move(session.error()));
    }
    co_return co_await ready_selected_device(state, request.params.at(0));
}

}  // namespace orvessa::server
