#pragma once

#include "adb_runtime/adb_runtime.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvessa::package_manager {

// What `dumpsys package <name>` tells about one package. The empty value stands both for
// metadata that was not read and for metadata that could not be read.
struct PackageMetadata {
    std::optional<std::string> version_name;
    std::optional<std::string> version_code;
    bool system = false;              // a flags line names SYSTEM
    bool updated_system_app = false;  // a flags line names UPDATED_SYSTEM_APP

    friend bool operator==(const PackageMetadata&, const PackageMetadata&) = default;
};

// Reads the lines beginning "versionName=", "versionCode=", "flags=[" and "pkgFlags=[" of a
// dumpsys output. The last versionName and versionCode line wins (a blank last versionCode
// leaves it absent); the flags only ever turn on.
PackageMetadata parse_package_metadata(std::string_view dumpsys_output);

// Runs `dumpsys package <name>` on the device and parses its output. Fails with adb's own
// message when adb cannot run, with the command's output when dumpsys fails, and without a
// device call when the name is not an Android package name.
boost::asio::awaitable<std::expected<PackageMetadata, std::string>> package_metadata(
    adb_runtime::AdbRuntime runtime, std::string serial, std::string package_name);

}  // namespace orvessa::package_manager
