#pragma once

#include "support/child_process.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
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

inline constexpr std::chrono::seconds STARTUP_COMMAND_TIMEOUT{20};

// The most combined output, in bytes of decoded text, that a diagnostic may answer with.
inline constexpr std::size_t STARTUP_OUTPUT_LIMIT = 2'097'152;

// The shell script behind `context`, sent to the device as one argument.
extern const std::string_view STARTUP_CONTEXT_SCRIPT;

// The arguments after `adb -s <serial> shell` for a command.
std::vector<std::string> startup_command_arguments(StartupCommand command);

// Judges a finished run: its output is standard output followed directly by standard error.
// Fails with that output, trimmed, when the command exited unsuccessfully or (relaunch only)
// printed "Error:", "Exception" or "Permission Denial"; fails when the output exceeds
// STARTUP_OUTPUT_LIMIT.
std::expected<std::string, std::string> judge_startup_output(StartupCommand command,
                                                             const support::ChildOutput& run);

// Runs a startup diagnostic on the device with the adb at `adb_path` under
// STARTUP_COMMAND_TIMEOUT and yields its untrimmed output. Abandoning the wait kills the child.
boost::asio::awaitable<std::expected<std::string, std::string>> startup_command(
    std::filesystem::path adb_path, std::string serial, StartupCommand command);

}  // namespace orvessa::diagnostics
