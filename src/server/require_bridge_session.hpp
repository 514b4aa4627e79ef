#pragma once

#include "contracts/bridge_device.hpp"
#include "device_monitor/device_snapshot.hpp"
#include "server/bridge_state.hpp"
#include "server/http_types.hpp"
#include "support/refusal.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvessa::server {

// The access checks of the routes, after the request guard: the bridge session every
// protected route needs, and the selected device every device route needs.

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

// The first device of the snapshot with exactly this id and serial that is ready over USB:
// attached by USB, in state ready, and a supported VQ72. None when there is no such device.
const contracts::BridgeDevice* find_ready_over_usb(const device_monitor::DeviceSnapshot& snapshot,
                                                   std::string_view id, std::string_view serial);

// Refreshes the device monitor (adb's answer from after this call, awaited on the request's
// task), naming the selected device so that its disappearance is reported. Refused with
// support::bridge_busy() when the bridge itself was short of descriptors or processes.
boost::asio::awaitable<std::expected<device_monitor::DeviceSnapshot, support::Refusal>> refresh_devices(
    const BridgeState& state, std::optional<std::string> selected_id);

// The check of every device route: a device is selected, it is the route's `{id}`, and after
// a fresh look at adb it is ready over USB. Yields its record (its serial addresses adb). When
// the bridge could not look, for its own shortage, the refusal is support::bridge_busy().
boost::asio::awaitable<std::expected<contracts::BridgeDevice, support::Refusal>> ready_selected_device(
    const BridgeState& state, std::string_view id);

// The checks every device route begins with: a bridge session, then the selected device being
// the route's {id} (its first path parameter) and ready over USB. Yields the device, whose
// serial addresses adb.
asio::awaitable<std::expected<contracts::BridgeDevice, support::Refusal>> require_ready_device(
    const BridgeState& state, const RouteRequest& request);

}  // namespace orvessa::server
