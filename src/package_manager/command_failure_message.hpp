#pragma once

#include "adb_runtime/adb_invocations.hpp"

#include <string>
#include <string_view>

namespace orvessa::package_manager {

// "<prefix>: <stderr>" when the trimmed standard error is not empty, else
// "<prefix>: <stdout>" when the trimmed standard output is not empty, else the prefix alone.
std::string command_failure_message(std::string_view prefix,
                                    const adb_runtime::AdbCommandOutput& output);

}  // namespace orvessa::package_manager
