#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <array>
#include <expected>
#include <system_error>

namespace orvessa::platform {

// A pipe whose two ends close on exec and block: no child inherits either end unless the file
// actions of its spawn copy one onto its standard descriptors. Returns the read end and the write
// end, or the system's code of the failure.
std::expected<std::array<int, 2>, std::error_code> open_pipe();

// Starts `program` as posix_spawn does with `actions` and `attributes`, so that the child has no
// descriptor of this process beyond its standard input, output and error as the actions leave
// them: no socket, pipe or file of the bridge reaches it, nor an adb server that it may start,
// even one that a library opened without close-on-exec. Returns the child's pid, or the system's
// code of the failure.
std::expected<pid_t, std::error_code> spawn_process(const char* program, posix_spawn_file_actions_t& actions,
                                                    const posix_spawnattr_t& attributes, char* const argv[],
                                                    char* const envp[]);

}  // namespace orvessa::platform
