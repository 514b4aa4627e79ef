#pragma once

#include <cerrno>
#include <string_view>

#include "support/refusal.hpp"

namespace orvessa::support {

// What a client is told when the bridge itself has run short (descriptors, child processes,
// its cap on connections or event streams): the request may succeed when tried again, and
// nothing about the device, adb or the LAN is implied.
inline constexpr unsigned bridge_busy_status = 503;
inline constexpr std::string_view bridge_busy_message = "The bridge is busy; try again in a moment.";

inline Refusal bridge_busy() { return Refusal{bridge_busy_status, std::string(bridge_busy_message)}; }

// Whether a system call failed for the bridge's own shortage: its descriptors (EMFILE), the
// system's file table (ENFILE), or processes and the like (EAGAIN), not for anything outside it.
inline bool is_bridge_shortage(int error_number) {
    return error_number == EMFILE || error_number == ENFILE || error_number == EAGAIN;
}

// An operation that failed for the bridge's own shortage fails with bridge_busy_message as its
// message, which travels unchanged through the modules that pass messages on; whoever answers
// recognises it here and answers bridge_busy() instead of its own message.
inline bool is_bridge_busy(std::string_view message) { return message == bridge_busy_message; }

}  // namespace orvessa::support
