#pragma once

#include "adb_runtime/adb_runtime.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace orvessa::adb_runtime {

// Reads the manifest afresh and returns the adb executable it names, joined to the pinned root.
// The manifest is one JSON object whose string member adbRelativePath is a path relative to the
// root that never climbs out of it (no absolute path, no ".." component); other members are
// ignored. Whether the file exists is not checked here.
std::expected<std::filesystem::path, std::string> resolve_adb_path(const AdbRuntime& runtime);

}  // namespace orvessa::adb_runtime
