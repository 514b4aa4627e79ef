#pragma once

#include "adb_runtime/adb_runtime.hpp"
#include "adb_runtime/run_adb.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <string>

namespace orvessa::diagnostics {

inline constexpr std::chrono::seconds firmware_timeout{15};

// The device's firmware build identifier (`getprop ro.build.display.id`, trimmed), read with
// the pinned adb under firmware_timeout and the runtime's output limit. Fails when the pin is
// unavailable, the bridge is busy, or adb cannot start, times out (it is killed), exits
// unsuccessfully or prints nothing but white space.
boost::asio::awaitable<std::expected<std::string, adb_runtime::AdbRunFailure>> firmware(
    adb_runtime::AdbRuntime runtime, std::string serial);

}  // namespace orvessa::diagnostics
