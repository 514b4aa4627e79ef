/*
 * Runs child processes whose standard output comes back through a pipe. spawn_child returns the
 * pid and the pipe's read end in a Child; wait_for_text can then read output as it arrives, and
 * finish_child or kill_child ends the child's use. Both of these reap the process and set the
 * Child's fields to -1, so a later kill_child finds nothing to do. The two environment functions
 * build lists in the NAME=value form that spawn_child takes.
 */
#include "child.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvessa::bench {

Child spawn_child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");

    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // dup2 leaves close-on-exec off on descriptor 1, so the child keeps this copy while the pipe's
    // own descriptors go away.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    sigset_t none;
    sigemptyset(&none);
    // A signal mask survives exec, so without this a signal blocked in the calling thread would
    // stay blocked in the child.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    Child child;
    const int rc = ::posix_spawn(&child.pid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(pipe_fds[1]);
    if (rc != 0) {
        ::close(pipe_fds[0]);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    // Our write end is closed by now; otherwise read() on this end would never report the end of
    // output.
    child.out = pipe_fds[0];
    return child;
}

Finished finish_child(Child& child) {
    Finished done;
    char buffer[4096];
    for (;;) {
        // Drains before waiting: a child blocked on a full pipe would never exit, and waitpid
        // would hang.
        const ssize_t n = ::read(child.out, buffer, sizeof buffer);
        if (n > 0) {
            done.out.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(child.out);
    child.out = -1;
    while (::waitpid(child.pid, &done.status, 0) < 0 && errno == EINTR) {
    }
    child.pid = -1;
    return done;
}

bool wait_for_text(const Child& child, const std::string& text, std::string& seen,
                   std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    // Searches all of `seen`, so a text split across two reads is found, and one already there
    // returns true without reading.
    while (seen.find(text) == std::string::npos) {
        // Worked out afresh each round, so interruptions and partial output do not stretch the
        // limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd wait{child.out, POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = ::read(child.out, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

void kill_child(Child& child) {
    // The check matters: kill() with pid -1 signals every process we may signal.
    if (child.pid > 0) {
        ::kill(child.pid, SIGKILL);
        int status;
        while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
        }
        child.pid = -1;
    }
    if (child.out >= 0) {
        ::close(child.out);
        child.out = -1;
    }
}

std::vector<std::string> adb_environment() {
    std::vector<std::string> env;
    for (const char* name : {"HOME", "TMPDIR", "USERPROFILE", "LOCALAPPDATA", "APPDATA", "SystemRoot", "TEMP", "TMP"}) {
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    return env;
}

std::vector<std::string> own_environment() {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
    return env;
}

}  // namespace orvessa::bench
