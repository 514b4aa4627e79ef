#pragma once

#include "adb_runtime/adb_runtime.hpp"
#include "contracts/bridge_health.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <vector>

namespace orvessa::adb_runtime {

// The result of one shell command on a device; both texts decoded as UTF-8 with every invalid
// sequence replaced by U+FFFD.
struct AdbCommandOutput {
    std::string stdout_text;
    std::string stderr_text;
    bool success = false;  // adb exited normally with status 0
};

// The ready-made adb invocations. Each runs the pinned adb with run_adb, within the runtime's
// limits: an adb that runs past its time-out, or prints more than the output limit, is killed
// and reaped, and the invocation fails with its message "... timed out" or "... output was too
// large". Waiting holds no thread; cancelling the caller kills and reaps the child. When the
// bridge itself is short of descriptors, processes or adb slots, the failure (or the health
// record's reason) is support::bridge_busy_message, which says nothing about adb.

// Probes `adb version`; failures are carried in the record's reason.
boost::asio::awaitable<contracts::AdbRuntimeHealth> health(AdbRuntime runtime);

// The standard output of `adb devices -l`; a failed exit status is an error.
boost::asio::awaitable<std::expected<std::string, std::string>> devices_long_output(AdbRuntime runtime);

// Runs `adb -s <serial> shell <args...>`; any exit status is an output, only a failure to
// start adb or to see it end within the limits is an error.
boost::asio::awaitable<std::expected<AdbCommandOutput, std::string>> device_shell_output(
    AdbRuntime runtime, std::string serial, std::vector<std::string> args);

}  // namespace orvessa::adb_runtime
