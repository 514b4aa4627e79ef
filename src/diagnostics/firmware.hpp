#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace orvessa::diagnostics {

inline constexpr std::chrono::seconds FIRMWARE_TIMEOUT{15};

// The device's firmware build identifier (`getprop ro.build.display.id`, trimmed), read with
// the adb at `adb_path` under FIRMWARE_TIMEOUT. Fails when adb cannot start, times out (it is
// killed), exits unsuccessfully or prints nothing but white space.
boost::asio::awaitable<std::expected<std::string, std::string>> firmware(
    std::filesystem::path adb_path, std::string serial);

}  // namespace orvessa::diagnostics
