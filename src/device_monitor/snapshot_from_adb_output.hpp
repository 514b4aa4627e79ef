#pragma once

#include "device_monitor/device_snapshot.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace orvessa::device_monitor {

// The reason of a snapshot whose selected device is no longer listed.
inline constexpr std::string_view vanished_selection_reason = "Selected VQ72 is no longer visible over USB";

// The snapshot of one device enumeration (the output of `adb devices -l`, or adb's failure
// message), taken now. When nothing is listed and `selected_device_id` is not blank, the
// snapshot reports that selection as detached.
DeviceSnapshot snapshot_from_adb_output(std::string_view selected_device_id,
                                        const std::expected<std::string, std::string>& enumeration);

// The same, with the refresh time given as its UTC text.
DeviceSnapshot snapshot_from_adb_output(std::string_view selected_device_id,
                                        const std::expected<std::string, std::string>& enumeration,
                                        std::string refreshed_at);

}  // namespace orvessa::device_monitor
