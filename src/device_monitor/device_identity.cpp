/*
 * Builds the id of a USB device from its serial and decides by name whether a device is the
 * supported remote.
 */
#include "device_monitor/device_identity.hpp"

#include "support/text.hpp"

#include <array>

namespace orvessa::device_monitor {

std::string usb_device_id(std::string_view serial) {
    std::string id(usb_device_id_prefix);
    id += serial;
    return id;
}

bool names_vq72_remote(std::string_view text) {
    static constexpr std::array<std::string_view, 3> names = {"vq72", "quillora", "orvessa"};
    // Only ASCII case is ignored, and a name may stand anywhere in the text: "My-VQ72-B" matches,
    // an empty text does not.
    const std::string lowered = support::ascii_lower(text);
    for (const auto name : names) {
        if (lowered.find(name) != std::string::npos) return true;
    }
    return false;
}

bool is_supported_vq72_usb_device(const contracts::BridgeDevice& device) {
    const auto names_remote = [](const std::optional<std::string>& value) {
        return value && names_vq72_remote(*value);
    };
    // The id is rebuilt from the serial, so a record whose id and serial disagree is refused.
    return device.connection_type == "usb" && device.id == usb_device_id(device.serial) &&
           (names_remote(device.model) || names_remote(device.device_name));
}

}  // namespace orvessa::device_monitor
