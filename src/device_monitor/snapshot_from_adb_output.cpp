/*
 * Turns the text of one adb enumeration, or its failure, into a complete snapshot. Each line is
 * trimmed and parsed into a device, and the overall state is then derived from the devices found.
 * Only when none is found does the selected device matter: it is added as a detached record. The
 * overload without a time supplies the current one and hands over to the other.
 */
#include "device_monitor/snapshot_from_adb_output.hpp"

#include "device_monitor/adb_device_line.hpp"
#include "device_monitor/device_identity.hpp"
#include "support/text.hpp"
#include "support/time_text.hpp"

#include <algorithm>

namespace orvessa::device_monitor {
namespace {

using contracts::BridgeDevice;
using contracts::BridgeDeviceState;

// The view is taken by value, so consuming it line by line leaves the caller's text untouched.
// Lines the parser rejects are dropped without failing the rest.
std::vector<BridgeDevice> listed_devices(std::string_view output, std::string_view seen_at) {
    std::vector<BridgeDevice> devices;
    while (!output.empty()) {
        // Trimming also removes the carriage return of a CRLF line end.
        const std::string_view line = support::trim(support::take_line(output));
        if (line.empty() || line.starts_with("List of devices attached")) continue;
        if (auto device = parse_adb_device_line(line, seen_at)) devices.push_back(std::move(*device));
    }
    return devices;
}

// The record that stands for a selected device adb no longer lists.
BridgeDevice vanished_selection(std::string_view selected_device_id, const std::string& seen_at) {
    // An id of "vq72-usb-ABC" yields the serial "ABC"; an id without the prefix is used whole as
    // the serial.
    std::string_view serial = selected_device_id;
    if (serial.starts_with(usb_device_id_prefix)) serial.remove_prefix(usb_device_id_prefix.size());
    BridgeDevice device;
    device.id = std::string(selected_device_id);
    device.connection_type = "usb";
    device.serial = std::string(serial);
    device.state = BridgeDeviceState::detached;
    device.authorization_state = "unknown";
    device.last_seen_at = seen_at;
    return device;
}

}  // namespace

DeviceSnapshot snapshot_from_adb_output(std::string_view selected_device_id,
                                        const std::expected<std::string, std::string>& enumeration,
                                        std::string refreshed_at) {
    DeviceSnapshot snapshot;
    snapshot.updated_at = std::move(refreshed_at);
    // A failed enumeration says nothing about what is attached, so the device list stays empty and
    // the selection is not reported as detached.
    if (!enumeration) {
        snapshot.state = BridgeDeviceState::adb_unavailable;
        snapshot.reason = enumeration.error();
        return snapshot;
    }
    snapshot.devices = listed_devices(*enumeration, snapshot.updated_at);
    if (!snapshot.devices.empty()) {
        // One ready device makes the whole snapshot ready wherever it stands in the list;
        // otherwise the first listed device decides, so the order of adb's output matters.
        const bool any_ready = std::ranges::any_of(
            snapshot.devices, [](const BridgeDevice& d) { return d.state == BridgeDeviceState::ready; });
        snapshot.state = any_ready ? BridgeDeviceState::ready : snapshot.devices.front().state;
    } else if (!support::trim(selected_device_id).empty()) {
        // Trimming served only the blank test; the id goes into the record exactly as it was
        // given.
        snapshot.devices.push_back(vanished_selection(selected_device_id, snapshot.updated_at));
        snapshot.state = BridgeDeviceState::detached;
        snapshot.reason = std::string(vanished_selection_reason);
    } else {
        snapshot.state = BridgeDeviceState::no_device;
    }
    return snapshot;
}

DeviceSnapshot snapshot_from_adb_output(std::string_view selected_device_id,
                                        const std::expected<std::string, std::string>& enumeration) {
    return snapshot_from_adb_output(selected_device_id, enumeration, support::timestamp_string());
}

}  // namespace orvessa::device_monitor
