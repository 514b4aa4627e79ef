#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvessa::support {

// One program to start as a child process. The child gets exactly `env` as its environment,
// standard input from /dev/null, and no other descriptor of the bridge.
struct ChildCommand {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
};

// What a finished child printed, as raw bytes, and how it ended.
struct ChildOutput {
    std::string out;
    std::string err;
    bool success = false;  // exited normally with status 0
};

// Why a child run produced no output.
struct ChildRunError {
    enum class Kind {
        spawn_failed,       // the child could not be started; `message` says why
        timed_out,          // the time-out expired first; the child was killed
        output_over_limit,  // stdout and stderr together exceeded the limit; the child was killed
    };
    Kind kind;
    std::string message;
};

// Starts the child and blocks the calling thread until it has exited, then takes the output it
// left in its pipes. The run is over when the child exits, not when its pipes close: a process
// it left behind (the adb server) may hold them open for much longer. When `timeout` expires
// first, or more than `output_limit` bytes of stdout and stderr together have arrived, the
// child is killed and reaped before the call returns.
std::expected<ChildOutput, ChildRunError> run_child(
    const ChildCommand& command, std::chrono::milliseconds timeout,
    std::optional<std::size_t> output_limit = std::nullopt);

}  // namespace orvessa::support
