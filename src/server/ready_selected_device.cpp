/*
 * Decides whether the selected device can be worked on right now: the stored selection is compared
 * with the route's id, the device monitor is refreshed, and the resulting snapshot is searched for
 * that device. The selection is read once, before the wait, so the id and serial looked up
 * afterwards are the ones compared at the start. Each failed step yields a 409 with its own
 * message.
 */
#include "server/ready_selected_device.hpp"

#include "device_monitor/device_identity.hpp"

namespace orvessa::server {

const contracts::BridgeDevice* find_ready_over_usb(const device_monitor::DeviceSnapshot& snapshot,
                                                   std::string_view id, std::string_view serial) {
    for (const auto& device : snapshot.devices) {
        if (device.id == id && device.serial == serial && device.connection_type == "usb" &&
            device.state == contracts::BridgeDeviceState::ready &&
            device_monitor::is_supported_vq72_usb_device(device)) {
            // Points into `snapshot`, so the result is valid only while the caller keeps that
            // snapshot.
            return &device;
        }
    }
    return nullptr;
}

boost::asio::awaitable<device_monitor::DeviceSnapshot> refresh_devices(const BridgeState& state,
                                                                      std::optional<std::string> selected_id) {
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
    const auto* device = find_ready_over_usb(snapshot, selected->first, selected->second);
    if (device == nullptr) co_return Result(std::unexpect, 409u, "Selected VQ72 is not ready over USB");
    // Copies the record out, since the snapshot it lies in ends with this coroutine.
    co_return *device;
}

}  // namespace orvessa::server
