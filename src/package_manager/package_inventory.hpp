#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "adb_runtime/adb_runtime.hpp"
#include "contracts/bridge_package.hpp"

namespace orvessa::package_manager {

// The apps on the device with adb serial `serial`, classified and sorted for display, stamped
// with `device_id` and the time of the listing. Metadata is read (one dumpsys each) only for
// Quillora candidates and packages in system partitions; a failed read leaves that package with
// empty metadata. Blocks while adb runs.
std::expected<contracts::BridgePackageSnapshot, std::string> list_packages(
    const adb_runtime::AdbRuntime& runtime, std::string_view device_id, std::string_view serial);

// The package named exactly `package_name`, read afresh with its metadata. A name that is not
// an Android package name is reported as not visible without running anything on the device.
// Blocks while adb runs.
std::expected<contracts::BridgePackage, std::string> package_by_name(
    const adb_runtime::AdbRuntime& runtime, std::string_view serial,
    std::string_view package_name);

}  // namespace orvessa::package_manager
