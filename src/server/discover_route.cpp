#include "server/discover_route.hpp"

#include "contracts/json_text.hpp"
#include "discovery/discovery_request.hpp"
#include "discovery/discovery_run.hpp"
#include "server/json_body.hpp"
#include "server/lan_subnet_prefix.hpp"
#include "server/require_bridge_session.hpp"
#include "support/json_writer.hpp"

namespace orvessa::server {

asio::awaitable<RouteAnswer> discover_route(const BridgeState& state, const RouteRequest& request) {
    const auto body = read_json_body(request);
    if (!body) co_return refusal_response(body.error());
    const auto discovery_request = discovery::read_discovery_request(*body);
    if (!discovery_request) co_return refusal_response(shape_refusal(discovery_request.error()));
    if (const auto session = require_bridge_session(state, request); !session) {
        co_return refusal_response(session.error());
    }
    auto normalized = discovery::normalize_request(*discovery_request);
    if (!normalized) co_return error_response(400, normalized.error());
    // Only a home network is scanned: a private one, or the LAN this computer is on.
    if (!discovery::prefix_may_be_scanned(normalized->subnet_prefix, detect_lan_subnet_prefix())) {
        co_return error_response(400, std::string(discovery::non_private_prefix_message));
    }

    auto scanning = discovery::scan(std::move(*normalized));
    const auto found = co_await std::move(scanning);
    co_return json_response(support::compact_json(contracts::to_json_array(found)));
}

}  // namespace orvessa::server
