#pragma once

#include "adb_runtime/adb_invocation_limits.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace orvessa::adb_runtime {

class AdbChildSlots;

// Where the pinned copy of Platform-Tools lives: a root directory holding manifest.json and the
// unpacked tools in its platform-tools sub-directory. An immutable value, copied freely; every
// copy shares the slots of the one it was copied from, so the cap on adb children that run at
// once holds for all of them.
struct AdbRuntime {
    std::filesystem::path platform_tools_dir;
    std::filesystem::path manifest_path;  // always platform_tools_dir / "manifest.json"
    AdbInvocationLimits limits{};         // the bounds of every ready-made invocation
    std::shared_ptr<AdbChildSlots> child_slots;

    // The copy that ships with the running executable, found once at start-up.
    static AdbRuntime repo_default();

    // The same search for an executable at `executable_path` (none: its path is unknown).
    // Candidates, first qualifying wins: platform-tools beside the executable, then, when the
    // executable sits in an application bundle's MacOS directory, the bundle's
    // Resources/platform-tools. A candidate qualifies when its manifest.json is a regular file
    // and its platform-tools is a directory. Without one, the build-time fallback is used
    // unchecked.
    static AdbRuntime repo_default_for(const std::optional<std::filesystem::path>& executable_path);

    // The runtime rooted at `root`, with the default limits and slots of its own.
    static AdbRuntime at(std::filesystem::path root);

    // The same pin with the same limits; which slots a runtime draws on is not compared.
    friend bool operator==(const AdbRuntime& a, const AdbRuntime& b) {
        return a.platform_tools_dir == b.platform_tools_dir && a.manifest_path == b.manifest_path &&
               a.limits == b.limits;
    }
};

}  // namespace orvessa::adb_runtime
