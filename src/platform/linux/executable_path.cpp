#include "platform/executable_path.hpp"

#include <system_error>

namespace orvessa::platform {

// The kernel names the executable itself; how the program was started does not matter.
void remember_invocation(const char*) {}

std::optional<std::filesystem::path> executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return path;
}

}  // namespace orvessa::platform
