#pragma once

#include "contracts/bridge_device.hpp"
#include "server/bridge_state.hpp"
#include "server/http_types.hpp"
#include "support/refusal.hpp"

#include <expected>

namespace orvessa::server {

// The checks every device route begins with: a bridge session, then the selected device being
// the route's {id} (its first path parameter) and ready over USB. Yields the device, whose
// serial addresses adb.
asio::awaitable<std::expected<contracts::BridgeDevice, support::Refusal>> require_ready_device(
    const BridgeState& state, const RouteRequest& request);

}  // namespace orvessa::server
