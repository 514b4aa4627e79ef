#pragma once

#include "adb_runtime/adb_runtime.hpp"
#include "adb_runtime/run_adb.hpp"
#include "support/child_process.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvessa::diagnostics {

// The closed set of startup diagnostics: a client picks one by its route and never passes
// shell text of its own.
enum class StartupCommand {
    logs,      // the last 1200 lines of every log buffer
    context,   // the launcher's package and activity state and the device's crash records
    relaunch,  // stops and restarts the launcher
};

inline constexpr std::chrono::seconds startup_command_timeout{20};

// The most combined output, in bytes of decoded text, that a diagnostic may answer with. The run
// is stopped, and adb killed, as soon as more raw bytes than this have arrived: decoding never
// shortens the text, so such an output could only be refused.
inline constexpr std::size_t startup_output_limit = 2'097'152;

// The shell script behind `context`, sent to the device as one argument.
extern const std::string_view startup_context_script;

// The arguments after `adb -s <serial> shell` for a command.
std::vector<std::string> startup_command_arguments(StartupCommand command);

// Judges a finished run: its output is standard output followed directly by standard error.
// Fails with that output, trimmed, when the command exited unsuccessfully or (relaunch only)
// printed "Error:", "Exception" or "Permission Denial"; fails when the output exceeds
// startup_output_limit.
std::expected<std::string, std::string> judge_startup_output(StartupCommand command,
                                                             const support::ChildOutput& run);

// Runs a startup diagnostic on the device with the pinned adb under startup_command_timeout,
// reading at most startup_output_limit bytes of its output, and yields its untrimmed output.
// An output past the limit fails with "Startup diagnostic output exceeded its size limit"
// whatever the exit status. Abandoning the wait kills the child. Fails with the client's
// message (kind `failed`), or with the pin unavailable or the bridge busy.
boost::asio::awaitable<std::expected<std::string, adb_runtime::AdbRunFailure>> startup_command(
    adb_runtime::AdbRuntime runtime, std::string serial, StartupCommand command);

}  // namespace orvessa::diagnostics
