#include "server/require_bridge_session.hpp"

#include "device_monitor/device_identity.hpp"
#include "security/bearer_token.hpp"

namespace orvessa::server {

std::expected<std::string_view, support::Refusal> require_allowed_origin(const BridgeState& state,
                                                                    const RouteRequest& request) {
    return state.origin_policy->allowed_origin(printable_header(request.http, "origin"));
}

support::Refusal invalid_session_token() { return {401, "Invalid bridge session token"}; }

std::expected<std::string, support::Refusal> require_bridge_session(const BridgeState& state,
                                                                    const RouteRequest& request) {
    // The Origin goes first, so a refused origin gets that refusal even when its token is valid.
    if (auto origin = require_allowed_origin(state, request); !origin) return std::unexpected(origin.error());
    auto token = security::bearer_token(printable_header(request.http, "authorization"));
    // A header that yields no token keeps the parser's own refusal; the 401 below is for a token
    // that was read but not accepted.
    if (!token) return token;
    if (!state.sessions.validate_token(*token)) return std::unexpected(invalid_session_token());
    return token;
}

const contracts::BridgeDevice* find_ready_over_usb(const device_monitor::DeviceSnapshot& snapshot,
                                                   std::string_view id, std::string_view serial) {
    for (const auto& device : snapshot.devices) {
        if (device.id == id && device.serial == serial && device.connection_type == "usb" &&
            device.state == contracts::BridgeDeviceState::ready &&
            device_monitor::is_supported_vq72_usb_device(device)) {
            // The caller must keep `snapshot` alive while it uses this pointer.
            return &device;
        }
    }
    return nullptr;
}

boost::asio::awaitable<std::expected<device_monitor::DeviceSnapshot, support::Refusal>> refresh_devices(
    const BridgeState& state, std::optional<std::string> selected_id) {
    // A handle of this frame's own, so the monitor outlives the wait whoever holds `state`.
    const auto monitor = state.device_monitor;
    co_return co_await monitor.refresh_once(std::move(selected_id));
}

boost::asio::awaitable<std::expected<contracts::BridgeDevice, support::Refusal>> ready_selected_device(
    const BridgeState& state, std::string_view id) {
    using Result = std::expected<contracts::BridgeDevice, support::Refusal>;
    const auto selected = state.sessions.selected_device();
    if (!selected) co_return Result(std::unexpect, 409u, "No VQ72 session is selected");
    if (selected->first != id) {
        co_return Result(std::unexpect, 409u, "Package target does not match selected VQ72 session");
    }
    const auto snapshot = co_await refresh_devices(state, selected->first);
    if (!snapshot) co_return std::unexpected(snapshot.error());
    const auto* device = find_ready_over_usb(*snapshot, selected->first, selected->second);
    if (device == nullptr) co_return Result(std::unexpect, 409u, "Selected VQ72 is not ready over USB");
    co_return *device;
}

asio::awaitable<std::expected<contracts::BridgeDevice, support::Refusal>> require_ready_device(
    const BridgeState& state, const RouteRequest& request) {
    if (auto session = require_bridge_session(state, request); !session) {
        co_return std::unexpected(std::move(session.error()));
    }
    // The route's pattern needs a parameter: `at(0)` throws when `params` is empty.
    co_return co_await ready_selected_device(state, request.params.at(0));
}

}  // namespace orvessa::server
