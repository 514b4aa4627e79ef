/*
 * Answers the handshake, the device list, and the connect and disconnect requests for the one
 * selected device. Handlers return a refusal at the first check that fails, so the order of the
 * checks decides which error a client sees. The selection is held by state.sessions. Connect and
 * disconnect change it first, then publish an event through the device monitor and answer with the
 * same session object.
 */
#include "server/session_routes.hpp"

#include "contracts/json_text.hpp"
#include "server/json_body.hpp"
#include "server/require_bridge_session.hpp"
#include "support/text.hpp"

#include <boost/json/value.hpp>

namespace orvessa::server {
namespace {

// Marks the selected device in the list and stands in the connect and disconnect answers alike, so
// a client can match them.
constexpr const char* selected_session_id = "selected-vq72";

// The connect body: both members required, both strings; other members are ignored.
struct ConnectDeviceRequest {
    std::string id;
    std::string serial;
};

std::expected<ConnectDeviceRequest, std::string> connect_request_from(const boost::json::value& body) {
    const auto* object = body.if_object();
    if (object == nullptr) return std::unexpected("invalid type: expected struct ConnectDeviceRequest");
    ConnectDeviceRequest request;
    // The pairs point into `request`, so the loop fills it in place. The id is checked first: `{}`
    // is refused for the missing `id` alone, and an id of "a" with a serial of 7 for the type of
    // `serial`.
    for (auto [name, target] : {std::pair{"id", &request.id}, std::pair{"serial", &request.serial}}) {
        const auto* member = object->if_contains(name);
        if (member == nullptr) return std::unexpected(std::string("missing field `") + name + "`");
        if (!member->is_string()) return std::unexpected(std::string("invalid type: expected a string for `") + name + "`");
        *target = std::string(member->get_string());
    }
    return request;
}

std::optional<std::string> selected_id(const BridgeState& state) {
    auto selected = state.sessions.selected_device();
    if (!selected) return std::nullopt;
    return std::move(selected->first);
}

}  // namespace

asio::awaitable<RouteAnswer> session_handshake_route(const BridgeState& state, const RouteRequest& request) {
    if (auto origin = require_allowed_origin(state, request); !origin) co_return refusal_response(origin.error());
    auto handshake = state.sessions.issue_token();
    if (!handshake) co_return error_response(403, "Bridge session unavailable");
    co_return json_response(contracts::json_text(*handshake));
}

asio::awaitable<RouteAnswer> devices_route(const BridgeState& state, const RouteRequest& request) {
    if (auto session = require_bridge_session(state, request); !session) co_return refusal_response(session.error());
    auto refreshed = co_await refresh_devices(state, selected_id(state));
    if (!refreshed) co_return refusal_response(refreshed.error());
    auto& snapshot = *refreshed;
    // The selection is read again: a connect may have happened while adb ran.
    const auto selected = selected_id(state);
    // Every device is written, so an earlier mark does not survive; with nothing selected all of
    // them end up without one.
    for (auto& device : snapshot.devices) {
        device.selected_session_id =
            selected && device.id == *selected ? std::optional<std::string>(selected_session_id) : std::nullopt;
    }
    co_return json_response(contracts::json_text(snapshot));
}

asio::awaitable<RouteAnswer> connect_route(const BridgeState& state, const RouteRequest& request) {
    // The body is read and its shape checked before the session, so a malformed body gets its own
    // refusal even when the session is not valid either.
    auto body = read_json_body(request);
    if (!body) co_return refusal_response(body.error());
    auto connect = connect_request_from(*body);
    if (!connect) co_return refusal_response(shape_refusal(connect.error()));
    if (auto session = require_bridge_session(state, request); !session) co_return refusal_response(session.error());

    // Trimming serves only the test for blank values. The id is compared untrimmed, so " a" in the
    // body does not match "a" in the path.
    if (support::trim(connect->id).empty() || support::trim(connect->serial).empty() ||
        connect->id != request.params.at(0)) {
        co_return error_response(400, "Explicit device id and serial are required");
    }
    const auto snapshot = co_await refresh_devices(state, selected_id(state));
    if (!snapshot) co_return refusal_response(snapshot.error());
    const auto* device = find_ready_over_usb(*snapshot, connect->id, connect->serial);
    if (device == nullptr) co_return error_response(409, "Selected VQ72 is not ready over USB");
    // Reached only after a fresh snapshot showed the device ready. A failed selection returns
    // before the event is published, so subscribers hear only of a selection that was accepted.
    if (!state.sessions.select_device(device->id, device->serial)) {
        co_return error_response(409, "Bridge session unavailable");
    }
    const contracts::BridgeSession session{selected_session_id, device->id, device->serial, "selected"};
    state.device_monitor.publish_event(contracts::SessionConnectedEvent{session});
    co_return json_response(contracts::json_text(session));
}

asio::awaitable<RouteAnswer> disconnect_route(const BridgeState& state, const RouteRequest& request) {
    if (auto session = require_bridge_session(state, request); !session) co_return refusal_response(session.error());
    const auto selected = selected_id(state);
    if (!selected) co_return error_response(409, "No VQ72 session is selected");
    // With "a" selected, a disconnect for "b" ends here and leaves the selection as it is.
    if (*selected != request.params.at(0)) {
        co_return error_response(409, "Disconnect target does not match selected session");
    }
    if (!state.sessions.clear_selected_device()) co_return error_response(409, "Bridge session unavailable");
    // The id and serial are left out because no device belongs to the session any more; the event
    // and the answer both say so.
    const contracts::BridgeSession session{selected_session_id, std::nullopt, std::nullopt, "released"};
    state.device_monitor.publish_event(contracts::SessionDisconnectedEvent{session});
    co_return json_response(contracts::json_text(session));
}

}  // namespace orvessa::server
