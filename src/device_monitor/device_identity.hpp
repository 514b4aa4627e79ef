#pragma once

#include "contracts/bridge_device.hpp"

#include <string>
#include <string_view>

namespace orvessa::device_monitor {

// Every USB device id is this prefix followed by the adb serial.
inline constexpr std::string_view usb_device_id_prefix = "vq72-usb-";

// "vq72-usb-{serial}".
std::string usb_device_id(std::string_view serial);

// True when the text, with A-Z lowered, contains "vq72", "quillora" or "orvessa": the names
// the maker's remote reports for itself.
bool names_vq72_remote(std::string_view text);

// A listed device the bridge may select and work with: attached by USB, its id formed from
// its serial, and its model or device name naming the remote.
bool is_supported_vq72_usb_device(const contracts::BridgeDevice& device);

}  // namespace orvessa::device_monitor
