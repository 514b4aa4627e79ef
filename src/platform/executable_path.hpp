#pragma once

#include <filesystem>
#include <optional>

namespace orvessa::platform {

// Notes how the program was started, for systems whose kernel cannot be asked for the running
// executable. Called at the top of main, before the runtime's threads start and before anything
// changes the working directory; `argv0` is the program's first argument as the shell or
// launcher gave it. A later call replaces what an earlier one noted.
void remember_invocation(const char* argv0);

// The absolute path of the running executable, or nothing when it cannot be told.
std::optional<std::filesystem::path> executable_path();

}  // namespace orvessa::platform
