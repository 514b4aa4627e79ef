#pragma once

#include "contracts/bridge_device.hpp"

#include <optional>
#include <span>
#include <string_view>

namespace orvessa::device_monitor {

// The value of a token that names an identifying key: the text after its first colon when
// the text before it is exactly vid, pid, model, device, vendor, product, vendor_id or
// product_id ("model:VQ72" gives "VQ72"); absent for any other token.
std::optional<std::string_view> adb_field_value(std::string_view token);

// The rest of the first field token that begins with `key` and a colon (possibly empty).
std::optional<std::string_view> metadata_value(std::span<const std::string_view> field_tokens,
                                               std::string_view key);

// One trimmed line of `adb devices -l` ("SERIAL STATE key:value ...") as a listed device seen
// at `seen_at`. Only a USB transport (a `usb:` token) with an identifying key naming the remote
// is accepted; any other line gives nothing.
std::optional<contracts::BridgeDevice> parse_adb_device_line(std::string_view line,
                                                             std::string_view seen_at);

}  // namespace orvessa::device_monitor
