#pragma once

#include <expected>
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

// Starts the child and blocks until it has exited, then takes the output it left in its pipes.
// The run is over when the child exits, not when its pipes close: a process it left behind
// (the adb server) may hold them open for much longer. The error is the operating system's
// description of why the child could not be started.
std::expected<ChildOutput, std::string> run_child(const ChildCommand& command);

}  // namespace orvessa::support
