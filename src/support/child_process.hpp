#pragma once

#include <filesystem>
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
        bridge_short,       // the bridge itself was out of descriptors or processes to start it
        timed_out,          // the time-out expired first; the child was killed
        output_over_limit,  // stdout and stderr together exceeded the limit; the child was killed
    };
    Kind kind;
    std::string message;
};

}  // namespace orvessa::support
