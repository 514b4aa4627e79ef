#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvessa::bench {

// A process started with posix_spawn: exactly the given environment, standard input from
// /dev/null, standard output into a pipe read by the caller, standard error to /dev/null,
// no other descriptor of ours, default signal dispositions.
struct Child {
    pid_t pid = -1;
    int out = -1;  // read end of the standard-output pipe
};

// Starts `argv` (argv[0] is the executable's path); throws std::runtime_error when it cannot.
Child spawn_child(const std::vector<std::string>& argv, const std::vector<std::string>& env);

// Reads the child's standard output to its end, closes the pipe and reaps the child.
// Returns the output and the raw wait status.
struct Finished {
    std::string out;
    int status = 0;
};
Finished finish_child(Child& child);

// Reads standard output until it holds `text`, at most until `limit` has passed; the text
// read so far stays in `seen`. False when the text never came (end of output or time-out).
bool wait_for_text(const Child& child, const std::string& text, std::string& seen,
                   std::chrono::milliseconds limit);

// Kills the child with SIGKILL, closes its pipe and reaps it.
void kill_child(Child& child);

// The environment the bridge hands to adb: its own values of HOME, TMPDIR, USERPROFILE,
// LOCALAPPDATA, APPDATA, SystemRoot, TEMP and TMP, where set, and nothing else.
std::vector<std::string> adb_environment();

// This process's whole environment as NAME=value entries.
std::vector<std::string> own_environment();

}  // namespace orvessa::bench
