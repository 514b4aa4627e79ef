#pragma once

#include "contracts/bridge_device.hpp"
#include "device_monitor/device_snapshot.hpp"
#include "server/bridge_state.hpp"
#include "support/refusal.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string_view>

namespace orvessa::server {

// The first device of the snapshot with exactly this id and serial that is ready over USB:
// attached by USB, in state ready, and a supported VQ72. None when there is no such device.
const contracts::BridgeDevice* find_ready_over_usb(const device_monitor::DeviceSnapshot& snapshot,
                                                   std::string_view id, std::string_view serial);

// Refreshes the device monitor (one adb run, awaited on the request's task), naming the selected device
// so that its disappearance is reported.
boost::asio::awaitable<device_monitor::DeviceSnapshot> refresh_devices(const BridgeState& state,
                                                                      std::optional<std::string> selected_id);

// The check of every device route: a device is selected, it is the route's `{id}`, and after
// a fresh look at adb it is ready over USB. Yields its record (its serial addresses adb).
boost::asio::awaitable<std::expected<contracts::BridgeDevice, support::Refusal>> ready_selected_device(
    const BridgeState& state, std::string_view id);

}  // namespace orvessa::server
