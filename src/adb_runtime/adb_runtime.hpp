#pragma once

#include "adb_runtime/adb_invocation_limits.hpp"

#include <filesystem>
#include <optional>

namespace orvessa::adb_runtime {

// Where the pinned copy of Platform-Tools lives: a root directory holding manifest.json and the
// unpacked tools in its platform-tools sub-directory. An immutable value, copied freely.
struct AdbRuntime {
    std::filesystem::path platform_tools_dir;
    std::filesystem::path manifest_path;  // always platform_tools_dir / "manifest.json"
    AdbInvocationLimits limits{};         // the bounds of every ready-made invocation

    // The copy that ships with the running executable, found once at start-up.
    static AdbRuntime repo_default();

    // The same search for an executable at `executable_path` (none: its path is unknown).
    // Candidates, first qualifying wins: platform-tools beside the executable, then, when the
    // executable sits in an application bundle's MacOS directory, the bundle's
    // Resources/platform-tools. A candidate qualifies when its manifest.json is a regular file
    // and its platform-tools is a directory. Without one, the build-time fallback is used
    // unchecked.
    static AdbRuntime repo_default_for(const std::optional<std::filesystem::path>& executable_path);

    // The runtime rooted at `root`, with the default limits.
    static AdbRuntime at(std::filesystem::path root);

    friend bool operator==(const AdbRuntime&, const AdbRuntime&) = default;
};

}  // namespace orvessa::adb_runtime
