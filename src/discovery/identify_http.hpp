#pragma once

#include "discovery/discovery_source.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace orvessa::discovery {

// Judges a vendor endpoint's answer body for a probed source ("ROKU", "DENON", "ZIDOO",
// "YAMAHA", "BLUE-OS", "KALEIDESCAPE"); gives the device's display name when the body shows
// such a device, else none (and always none for other sources).
std::optional<std::string> identify_http(DiscoverySource source, std::string_view body);

}  // namespace orvessa::discovery
