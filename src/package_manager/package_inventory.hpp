#pragma once

#include "adb_runtime/adb_runtime.hpp"
#include "contracts/bridge_package.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace orvessa::package_manager {

// `dumpsys package` runs of one listing at once: a USB round trip costs more than the device's
// work for one package, so a few runs side by side take little longer than one.
inline constexpr std::size_t metadata_reads_at_once = 8;

// The apps on the device with adb serial `serial`, classified and sorted for display, stamped
// with `device_id` and the time of the listing. Metadata is read (one dumpsys each) only for
// Quillora candidates and packages in system partitions, at most `metadata_reads_at_once` at
// once after the list; a failed read leaves that package alone with empty metadata. The adb
// runs are awaited on the caller's executor.
boost::asio::awaitable<std::expected<contracts::BridgePackageSnapshot, std::string>> list_packages(
    adb_runtime::AdbRuntime runtime, std::string device_id, std::string serial);

// The package named exactly `package_name`, read afresh with its metadata. A name that is not
// an Android package name is reported as not visible without running anything on the device.
boost::asio::awaitable<std::expected<contracts::BridgePackage, std::string>> package_by_name(
    adb_runtime::AdbRuntime runtime, std::string serial, std::string package_name);

}  // namespace orvessa::package_manager
