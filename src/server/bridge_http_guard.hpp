#pragma once

#include "server/bridge_state.hpp"
#include "server/http_types.hpp"

#include <functional>
#include <string_view>

namespace orvessa::server {

// The request guard: what every matched route passes through before its handler runs, and the
// CORS headers it gives allowed origins.

using RouteHandler = std::function<asio::awaitable<RouteAnswer>(const BridgeState&, const RouteRequest&)>;

// Guards one matched route: checks the Host header and the Origin, answers every preflight
// itself and adds the CORS headers to the answers given to allowed origins.
asio::awaitable<RouteAnswer> bridge_http_guard(const BridgeState& state, const RouteRequest& request,
                                               const RouteHandler& route);

// Whether the body of a request with this head has an end the bridge can find: no
// Transfer-Encoding, or one whose last coding is chunked. The server asks as soon as it has read
// a head, before any of the body; a request refused here is answered 400 and its connection is
// closed, so that nothing after its head is ever read as a request of its own.
bool transfer_coding_accepted(const Request& head);

// Sets the CORS headers for an allowed origin, replacing any of the same name.
void apply_cors_headers(Response& response, std::string_view origin, bool private_network);

// An empty answer with the status and the CORS headers, ready-made (RouteAnswer::preset_fields)
// for the origins seen before on this thread.
RouteAnswer cors_response(unsigned status, std::string_view origin, bool private_network);

}  // namespace orvessa::server
