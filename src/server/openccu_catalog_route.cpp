/*
 * Answers a catalog request in steps that each end it early with their own error: JSON body,
 * import shape, bridge session, then the read itself. A malformed body is therefore reported even
 * when the session check would also refuse.
 */
#include "server/openccu_catalog_route.hpp"

#include "openccu/central.hpp"
#include "openccu/messages.hpp"
#include "server/controller_import.hpp"
#include "server/json_body.hpp"
#include "server/require_bridge_session.hpp"

namespace orvessa::server {

asio::awaitable<RouteAnswer> openccu_catalog_route(const BridgeState& state, const RouteRequest& request) {
    auto body = read_json_body(request);
    if (!body) co_return error_response(body.error().status, std::move(body.error().message));
    auto import = openccu::read_request(*body);
    if (!import) {
        const auto refused = shape_refusal(import.error());
        co_return error_response(refused.status, refused.message);
    }
    if (auto session = require_bridge_session(state, request); !session) {
        co_return error_response(session.error().status, std::move(session.error().message));
    }
    // `import` is moved from here and must not be used afterwards.
    co_return co_await answer_import(openccu::read(std::move(*import)), openccu::messages::import_failed);
}

}  // namespace orvessa::server
