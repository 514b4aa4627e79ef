#pragma once

#include "server/bridge_state.hpp"
#include "server/http_types.hpp"
#include "server/ws_frames.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace orvessa::server {

// GET /ws: checks origin, token and key, subscribes to the event channel and answers 101;
// the connection then carries one text frame per event until the client closes or goes, a
// write fails or the stream lags. The client's pings are answered and its close is returned.
asio::awaitable<RouteAnswer> ws_route(const BridgeState& state, const RouteRequest& request);

// The accept value for a client key: SHA-1 of the trimmed key and the protocol GUID, Base64.
std::string websocket_accept(std::string_view key);

// Writes one complete text frame; false when the write failed or the peer took nothing. When
// the socket does not take the whole frame at once, the task that `meanwhile` starts runs
// beside the rest of the write; if it ends first, the write is abandoned and the answer is
// false. A frame the socket takes at once costs no task.
asio::awaitable<bool> write_ws_text_frame(asio::ip::tcp::socket& socket, std::string_view text,
                                          const std::function<asio::awaitable<void>()>& meanwhile);

}  // namespace orvessa::server
