#pragma once

#include "server/bridge_state.hpp"
#include "server/router.hpp"

#include <memory>

namespace orvessa::server {

// The complete HTTP service: every route of the bridge behind the request guard.
std::shared_ptr<const Router> build_router_with_state(BridgeState state);

}  // namespace orvessa::server
