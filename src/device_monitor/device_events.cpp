/*
 * Compares two device snapshots by id and lists what changed between them. The first pass walks
 * the current devices against an index of the previous ones, the second looks for those that
 * vanished. Only a different state counts as a change, so a new model or sighting time alone gives
 * no event. The lookup tables hold views and pointers into the snapshots and live only during the
 * call.
 */
#include "device_monitor/device_events.hpp"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace orvessa::device_monitor {
namespace {

using contracts::BridgeDevice;
using contracts::BridgeDeviceState;

contracts::DeviceDetachedEvent detached(const BridgeDevice& device) {
    return {.device_id = device.id, .serial = device.serial, .last_seen_at = device.last_seen_at};
}

}  // namespace

std::vector<contracts::BridgeEvent> device_events(const DeviceSnapshot& previous,
                                                  const DeviceSnapshot& current) {
    std::unordered_map<std::string_view, const BridgeDevice*> previous_by_id;
    for (const auto& device : previous.devices) previous_by_id.emplace(device.id, &device);
    std::unordered_set<std::string_view> current_ids;

    std::vector<contracts::BridgeEvent> events;
    for (const auto& device : current.devices) {
        // Recorded before the early continue; otherwise an unchanged device would be reported as
        // gone by the second pass.
        current_ids.insert(device.id);
        const auto found = previous_by_id.find(device.id);
        if (found != previous_by_id.end() && found->second->state == device.state) continue;
        // Tested before the lookup result, so a device first seen as detached gives a detach and
        // not an attach.
        if (device.state == BridgeDeviceState::detached) {
            events.emplace_back(detached(device));
        } else if (found != previous_by_id.end()) {
            // A return from detached to ready also lands here if the previous snapshot still
            // listed the device.
            events.emplace_back(contracts::DeviceStateChangedEvent{device});
        } else {
            events.emplace_back(contracts::DeviceAttachedEvent{device});
        }
    }
    for (const auto& device : previous.devices) {
        if (device.state != BridgeDeviceState::detached && !current_ids.contains(device.id)) {
            events.emplace_back(detached(device));
        }
    }
    return events;
}

}  // namespace orvessa::device_monitor
