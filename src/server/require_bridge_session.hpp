#pragma once

#include "server/bridge_state.hpp"
#include "server/http_types.hpp"
#include "support/refusal.hpp"

#include <expected>
#include <string>

namespace orvessa::server {

// The origin check every session route starts with: the request's Origin must be allowed
// (a missing one is refused). Yields the normalised origin, a view into the request.
std::expected<std::string_view, support::Refusal> require_allowed_origin(const BridgeState& state,
                                                                    const RouteRequest& request);

// The check of every protected route: an allowed Origin and a valid bearer token. Yields the
// token.
std::expected<std::string, support::Refusal> require_bridge_session(const BridgeState& state,
                                                                    const RouteRequest& request);

// The refusal of a token that is unknown, expired or of another protocol version.
support::Refusal invalid_session_token();

}  // namespace orvessa::server
