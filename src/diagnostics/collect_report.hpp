#pragma once

#include "adb_runtime/adb_runtime.hpp"
#include "adb_runtime/run_adb.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace orvessa::diagnostics {

inline constexpr std::chrono::seconds bug_report_timeout{600};

// The file name of the report inside its directory, also the name offered for download.
inline constexpr std::string_view bug_report_file_name = "vq72-startup.zip";

// Collects an Android bug report from the device with the pinned adb into a fresh
// ReportDirectory under bug_report_timeout and the runtime's output limit, and yields the ZIP
// file's bytes. The directory is removed before this returns, whatever the outcome, and also
// when the caller abandons the wait (the adb child is then killed and reaped). Fails with the
// message the client is shown (kind `failed`), or with the pin unavailable or the bridge busy.
// The caller holds the bug-report permit for the whole call.
boost::asio::awaitable<std::expected<std::string, adb_runtime::AdbRunFailure>> collect_report(
    adb_runtime::AdbRuntime runtime, std::string serial);

}  // namespace orvessa::diagnostics
