/*
 * Writes a device record as a JSON object and its state as a fixed text. Empty optionals go
 * through value_from and come out as null, so a reader finds the same nine keys for every device.
 */
#include "contracts/bridge_device.hpp"

#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>

#include <utility>

namespace orvessa::contracts {

std::string_view wire_text(BridgeDeviceState state) {
    switch (state) {
        case BridgeDeviceState::no_device: return "no-device";
        case BridgeDeviceState::unauthorized: return "unauthorized";
        case BridgeDeviceState::offline: return "offline";
        case BridgeDeviceState::ready: return "ready";
        case BridgeDeviceState::detached: return "detached";
        case BridgeDeviceState::adb_unavailable: return "adb-unavailable";
    }
    // Getting here is undefined behaviour, so a new enumerator needs its own case above before any
    // value of it is written.
    std::unreachable();
}

boost::json::value to_json(const BridgeDevice& device) {
    return boost::json::object{
        {"id", device.id},
        {"connectionType", device.connection_type},
        {"serial", device.serial},
        {"model", boost::json::value_from(device.model)},
        {"deviceName", boost::json::value_from(device.device_name)},
        {"state", wire_text(device.state)},
        {"authorizationState", device.authorization_state},
        {"lastSeenAt", device.last_seen_at},
        {"selectedSessionId", boost::json::value_from(device.selected_session_id)},
    };
}

}  // namespace orvessa::contracts
