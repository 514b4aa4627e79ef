#pragma once

#include "adb_runtime/adb_invocations.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace orvessa::package_manager {

// How the package operations read what a device command printed.

// The lines of a device command's output (ending at line feeds), each trimmed of white space,
// which also drops the carriage return of a CR LF line end.
std::vector<std::string_view> trimmed_lines(std::string_view output);

// "<prefix>: <stderr>" when the trimmed standard error is not empty, else
// "<prefix>: <stdout>" when the trimmed standard output is not empty, else the prefix alone.
std::string command_failure_message(std::string_view prefix,
                                    const adb_runtime::AdbCommandOutput& output);

}  // namespace orvessa::package_manager
