#include "server/require_bridge_session.hpp"

#include "security/bearer_token.hpp"

namespace orvessa::server {

std::expected<std::string_view, support::Refusal> require_allowed_origin(const BridgeState& state,
                                                                    const RouteRequest& request) {
    return state.origin_policy->allowed_origin(printable_header(request.http, "origin"));
}

support::Refusal invalid_session_token() { return {401, "Invalid bridge session token"}; }

std::expected<std::string, support::Refusal> require_bridge_session(const BridgeState& state,
                                                                    const RouteRequest& request) {
    if (auto origin = require_allowed_origin(state, request); !origin) return std::unexpected(origin.error());
    auto token = security::bearer_token(printable_header(request.http, "authorization"));
    if (!token) return token;
    if (!state.sessions.validate_token(*token)) return std::unexpected(invalid_session_token());
    return token;
}

}  // namespace orvessa::server
