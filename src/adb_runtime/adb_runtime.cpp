#include "adb_runtime/adb_runtime.hpp"

#include "adb_runtime/adb_child_slots.hpp"
#include "platform/executable_path.hpp"

#include <system_error>
#include <utility>
#include <vector>

namespace orvessa::adb_runtime {
namespace {

bool qualifies(const std::filesystem::path& root) {
    std::error_code ec;
    // The error_code overloads turn a missing or unreadable path into false instead of an
    // exception, so the search goes on.
    return std::filesystem::is_regular_file(root / "manifest.json", ec) &&
           std::filesystem::is_directory(root / "platform-tools", ec);
}

}  // namespace

AdbRuntime AdbRuntime::at(std::filesystem::path root) {
    auto manifest = root / "manifest.json";
    return AdbRuntime{std::move(root), std::move(manifest), {}, std::make_shared<AdbChildSlots>()};
}

AdbRuntime AdbRuntime::repo_default() { return repo_default_for(platform::executable_path()); }

AdbRuntime AdbRuntime::repo_default_for(
    const std::optional<std::filesystem::path>& executable_path) {
    const auto fallback = at(ORVESSA_PLATFORM_TOOLS_FALLBACK);
    if (!executable_path || !executable_path->has_parent_path()) return fallback;

    const auto directory = executable_path->parent_path();
    std::vector<std::filesystem::path> candidates{directory / "platform-tools"};
    if (directory.filename() == "MacOS" && directory.has_parent_path()) {
        candidates.push_back(directory.parent_path() / "Resources" / "platform-tools");
    }
    for (auto& candidate : candidates) {
        if (qualifies(candidate)) return at(std::move(candidate));
    }
    return fallback;
}

}  // namespace orvessa::adb_runtime
