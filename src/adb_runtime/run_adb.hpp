#pragma once

#include "support/child_process.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvessa::adb_runtime {

// How one kind of adb run words the failures to run adb to its end.
struct AdbRunMessages {
    std::string_view start_failed;     // followed by the operating system's description
    std::string_view timed_out;        // the whole message
    std::string_view too_much_output;  // the whole message; only with an output limit
};

// One adb run: the command line after the program, and its bounds.
struct AdbRun {
    std::vector<std::string> args;
    std::chrono::milliseconds timeout;
    std::optional<std::size_t> output_limit;  // stdout and stderr together; none: unbounded
    AdbRunMessages messages;
};

// The one way the bridge runs adb. Starts the adb at `adb_path` with the cleared environment of
// adb_command and waits for it on the calling coroutine's executor, through its pidfd and its
// pipes, so that the wait holds no thread. Yields what it printed and how it exited, or the
// run's message when it could not start, ran past its time-out or printed past its limit.
// Past either bound, and when the caller is cancelled or abandons the wait, the child is
// killed and reaped.
boost::asio::awaitable<std::expected<support::ChildOutput, std::string>> run_adb(std::filesystem::path adb_path,
                                                                                 AdbRun run);

}  // namespace orvessa::adb_runtime
