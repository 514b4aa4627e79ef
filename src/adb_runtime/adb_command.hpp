#pragma once

#include "support/child_process.hpp"

#include <filesystem>

namespace orvessa::adb_runtime {

// A command that runs the adb executable at `adb_path`, with no arguments yet, and an
// environment that holds only HOME, TMPDIR, USERPROFILE, LOCALAPPDATA, APPDATA, SystemRoot,
// TEMP and TMP, in that order, each copied from the bridge's environment when it is set there.
// Neither PATH nor any of adb's own variables reach adb or the adb server it may start.
support::ChildCommand adb_command(const std::filesystem::path& adb_path);

}  // namespace orvessa::adb_runtime
