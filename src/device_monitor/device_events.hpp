#pragma once

#include "contracts/bridge_event.hpp"
#include "device_monitor/device_snapshot.hpp"

#include <vector>

namespace orvessa::device_monitor {

// The events that lead from one snapshot to the next, in publication order: for each device
// of `current` in its order, device.attached, device.stateChanged or device.detached when it
// is new or its state changed; then device.detached, with its last sighting, for each device
// of `previous` that was not detached and is gone from `current`.
std::vector<contracts::BridgeEvent> device_events(const DeviceSnapshot& previous,
                                                  const DeviceSnapshot& current);

}  // namespace orvessa::device_monitor
