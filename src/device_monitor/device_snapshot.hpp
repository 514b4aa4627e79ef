#pragma once

#include "contracts/bridge_device.hpp"

#include <boost/json/fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace orvessa::device_monitor {

// One poll of the attached devices: the answer of the device list.
struct DeviceSnapshot {
    contracts::BridgeDeviceState state = contracts::BridgeDeviceState::no_device;
    std::vector<contracts::BridgeDevice> devices;
    std::optional<std::string> reason;
    std::string updated_at;

    friend bool operator==(const DeviceSnapshot&, const DeviceSnapshot&) = default;
};

boost::json::value to_json(const DeviceSnapshot& snapshot);

}  // namespace orvessa::device_monitor
