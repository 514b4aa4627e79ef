#pragma once

#include "platform/child_exit.hpp"
#include "support/child_process.hpp"
#include "platform/unique_fd.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <system_error>

namespace orvessa::support {

// A started child process and the parent's ends of its pipes. Whoever holds it owns the child:
// destroying it before the child was reaped kills the child (SIGKILL) and reaps it, so neither
// a zombie nor a running orphan outlives the owner.
class SpawnedChild {
public:
    SpawnedChild(pid_t pid, int stdout_fd, int stderr_fd) noexcept;
    SpawnedChild(SpawnedChild&& other) noexcept;
    SpawnedChild& operator=(SpawnedChild&&) = delete;
    SpawnedChild(const SpawnedChild&) = delete;
    SpawnedChild& operator=(const SpawnedChild&) = delete;
    ~SpawnedChild();

    // Hand over the read ends of the child's standard output and standard error (blocking, as
    // the pipe was made).
    int take_stdout_fd() noexcept;
    int take_stderr_fd() noexcept;

    // The watch on the child's exit, on the executor that spawn_child was given.
    platform::ChildExit& exit() noexcept { return *exit_; }

    // Waits for the child to end and reaps it; true when it exited normally with status 0.
    bool reap() noexcept;

private:
    pid_t pid_;
    // Closed once the destructor has killed and reaped the child.
    platform::UniqueFd stdout_fd_;
    platform::UniqueFd stderr_fd_;
    std::optional<platform::ChildExit> exit_;

    friend std::expected<SpawnedChild, std::error_code> spawn_child(const boost::asio::any_io_executor& executor,
                                                                    const ChildCommand& command);
};

// Starts the command (posix_spawn, no fork of the bridge). The child's signal dispositions are
// reset to their defaults and its signal mask is empty, whatever the bridge ignores or blocks.
// Its exit is watched on `executor`. The error is the operating system's code of the failure: of
// a pipe, of the spawn or of the watch on the exit.
std::expected<SpawnedChild, std::error_code> spawn_child(const boost::asio::any_io_executor& executor,
                                                         const ChildCommand& command);

// Appends to `into` the bytes that the pipe holds at this moment, without waiting for more.
void drain_buffered(int fd, std::string& into);

}  // namespace orvessa::support
