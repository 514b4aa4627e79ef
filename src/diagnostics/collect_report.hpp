#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace orvessa::diagnostics {

inline constexpr std::chrono::seconds BUG_REPORT_TIMEOUT{600};

// The file name of the report inside its directory, also the name offered for download.
inline constexpr const char* BUG_REPORT_FILE_NAME = "vq72-startup.zip";

// Collects an Android bug report from the device with the adb at `adb_path` into a fresh
// ReportDirectory under BUG_REPORT_TIMEOUT, and yields the ZIP file's bytes. The directory is
// removed before this returns, whatever the outcome, and also when the caller abandons the wait
// (the adb child is then killed and reaped). Fails with the message the client is shown.
// The caller holds the bug-report permit for the whole call.
boost::asio::awaitable<std::expected<std::string, std::string>> collect_report(
    std::filesystem::path adb_path, std::string serial);

}  // namespace orvessa::diagnostics
