#include "platform/executable_path.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

// POSIX has no call for the running executable (macOS has _NSGetExecutablePath), so the path is
// resolved from the first argument at start: a name holding a slash is taken against the working
// directory of that moment, a bare name is looked up in PATH as the shell did (the first entry
// that holds an executable file of that name).
namespace orvessa::platform {
namespace {

// Written at start, before the runtime's threads exist, and only read after.
std::optional<std::filesystem::path> remembered;

// A regular file that this process may execute, as the shell's search wants it.
std::optional<std::filesystem::path> existing(const std::filesystem::path& candidate) {
    std::error_code ec;
    auto path = std::filesystem::canonical(candidate, ec);
    if (ec || !std::filesystem::is_regular_file(path, ec) || ::access(path.c_str(), X_OK) != 0) return std::nullopt;
    return path;
}

// The search path: PATH, or when it is not set the system's default one, which the C library's
// execvp searches then.
std::string search_path() {
    if (const char* path = std::getenv("PATH")) return path;
    std::string fallback(::confstr(_CS_PATH, nullptr, 0), '\0');
    if (fallback.empty()) return "/usr/bin:/bin";
    ::confstr(_CS_PATH, fallback.data(), fallback.size());
    fallback.pop_back();  // its terminating NUL
    return fallback;
}

std::optional<std::filesystem::path> resolve(std::string_view argv0) {
    if (argv0.empty()) return std::nullopt;
    if (argv0.find('/') != std::string_view::npos) return existing(std::filesystem::path(argv0));
    const std::string search = search_path();
    std::string_view rest = search;
    while (true) {
        const auto colon = rest.find(':');
        const auto entry = rest.substr(0, colon);
        // An empty entry of PATH stands for the working directory.
        if (auto found = existing(std::filesystem::path(entry.empty() ? "." : entry) / argv0)) return found;
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace

void remember_invocation(const char* argv0) { remembered = argv0 ? resolve(argv0) : std::nullopt; }

std::optional<std::filesystem::path> executable_path() { return remembered; }

}  // namespace orvessa::platform
