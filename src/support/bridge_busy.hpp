#pragma once

#include <string_view>

#include "support/refusal.hpp"

namespace orvessa::support {

// What a client is told when the bridge itself has run short (descriptors, child processes,
// its cap on connections or event streams): the request may succeed when tried again, and
// nothing about the device, adb or the LAN is implied.
inline constexpr unsigned bridge_busy_status = 503;
inline constexpr std::string_view bridge_busy_message = "The bridge is busy; try again in a moment.";

inline Refusal bridge_busy() { return Refusal{bridge_busy_status, std::string(bridge_busy_message)}; }

}  // namespace orvessa::support
