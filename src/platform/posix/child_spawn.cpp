#include "platform/child_spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>

// posix_spawn has no action that closes every other descriptor (glibc and FreeBSD add
// posix_spawn_file_actions_addclosefrom_np; macOS has the spawn flag POSIX_SPAWN_CLOEXEC_DEFAULT,
// which this file stands for there). So every open descriptor from 3 on is marked close-on-exec
// just before each spawn: the exec of the child closes them, and the dup2 of the file actions
// clears the mark on the standard descriptors it fills. The mark is the bridge's policy for all
// its descriptors anyway (nothing of it is ever meant for a child), so it is left in place.
//
// The sweep cannot reach a descriptor that another thread opens without close-on-exec (Asio's
// sockets are) after the sweep and before the spawn; such a descriptor reaches that one child.
// The pipes of this file (pipe, then the mark: macOS has no pipe2) are made under the same lock as
// the sweep and the spawn, so that at least the other children's pipes never do.
namespace orvessa::platform {
namespace {

std::error_code os_error(int code) { return {code, std::system_category()}; }

std::mutex& spawn_lock() {
    static std::mutex lock;
    return lock;
}

void mark_close_on_exec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Every descriptor is below the soft limit; poll tells, for a batch of numbers in one call,
// which of them are open (the others come back as POLLNVAL), without waiting.
void mark_all_close_on_exec(int first) {
    rlimit limit{};
    int end = 65536;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        end = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, INT_MAX));
    }
    std::array<pollfd, 1024> batch;
    for (int base = first; base < end; base += static_cast<int>(batch.size())) {
        const int count = std::min(end - base, static_cast<int>(batch.size()));
        for (int i = 0; i < count; ++i) batch[i] = pollfd{base + i, 0, 0};
        int polled;
        do {
            polled = ::poll(batch.data(), static_cast<nfds_t>(count), 0);
        } while (polled < 0 && errno == EINTR);
        for (int i = 0; i < count; ++i) {
            if (polled < 0 || (batch[i].revents & POLLNVAL) == 0) mark_close_on_exec(base + i);
        }
    }
}

}  // namespace

std::expected<std::array<int, 2>, std::error_code> open_pipe() {
    std::lock_guard held(spawn_lock());
    std::array<int, 2> ends;
    if (::pipe(ends.data()) != 0) return std::unexpected(os_error(errno));
    mark_close_on_exec(ends[0]);
    mark_close_on_exec(ends[1]);
    return ends;
}

std::expected<pid_t, std::error_code> spawn_process(const char* program, posix_spawn_file_actions_t& actions,
                                                    const posix_spawnattr_t& attributes, char* const argv[],
                                                    char* const envp[]) {
    std::lock_guard held(spawn_lock());
    mark_all_close_on_exec(3);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program, &actions, &attributes, argv, envp);
    if (spawned != 0) return std::unexpected(os_error(spawned));
    return pid;
}

}  // namespace orvessa::platform
