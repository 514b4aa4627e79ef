/*
 * Creates pipes and starts child processes so that descriptors do not leak into the children,
 * reporting failures as system error codes.
 */
#include "platform/child_spawn.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace orvessa::platform {

std::expected<std::array<int, 2>, std::error_code> open_pipe() {
    std::array<int, 2> ends;
    // pipe2 sets the flag as the pipe is made, leaving no moment in which another thread's spawn
    // could inherit an end.
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
    return ends;
}

std::expected<pid_t, std::error_code> spawn_process(const char* program, posix_spawn_file_actions_t& actions,
                                                    const posix_spawnattr_t& attributes, char* const argv[],
                                                    char* const envp[]) {
    // glibc (2.34 on) closes every descriptor from 3 on in the child, after the other actions.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program, &actions, &attributes, argv, envp);
    // posix_spawn returns its error number instead of setting errno.
    if (spawned != 0) return std::unexpected(std::error_code(spawned, std::system_category()));
    return pid;
}

}  // namespace orvessa::platform
