#pragma once

#include "adb_runtime/adb_child_slots.hpp"
#include "adb_runtime/adb_runtime.hpp"
#include "support/child_process.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvessa::adb_runtime {

// How one kind of adb run words the failures to run adb to its end.
struct AdbRunMessages {
    std::string_view start_failed;     // followed by the operating system's description
    std::string_view timed_out;        // the whole message
    std::string_view too_much_output;  // the whole message
};

// One adb run: the command line after the program, and its bounds.
struct AdbRun {
    std::vector<std::string> args;
    std::chrono::milliseconds timeout;  // from the call: the wait for a slot and the run itself
    std::size_t output_limit;           // stdout and stderr together
    AdbRunMessages messages;
    AdbLane lane = AdbLane::device_command;
};

// Why an adb run yielded no output.
struct AdbRunFailure {
    enum class Kind {
        unavailable,  // the pin's manifest or path is invalid, or the adb it names is missing
        bridge_busy,  // the bridge was out of descriptors, processes or adb slots to run it
        failed,       // adb could not start, ran past its time-out or printed past its limit
    };
    Kind kind;
    // unavailable: the runtime's message; bridge_busy: support::bridge_busy_message; failed:
    // the run's message.
    std::string message;

    friend bool operator==(const AdbRunFailure&, const AdbRunFailure&) = default;
};

// The one way the bridge runs adb. Resolves the pinned adb afresh (its manifest and path),
// requires it to be an existing regular file, waits for a slot of the run's lane (first come,
// first served) and starts adb with the cleared environment of adb_command. The child is
// awaited on the calling coroutine's executor, through its pidfd and its pipes, so that the
// wait holds no thread. Yields what it printed and how it exited. Past the time-out (counted
// from the call, the wait for a slot included) or the output limit (enforced while reading),
// and when the caller is cancelled or abandons the wait, the child is killed and reaped. A
// time-out spent wholly waiting for a slot is the bridge's own shortage, not adb's.
boost::asio::awaitable<std::expected<support::ChildOutput, AdbRunFailure>> run_adb(AdbRuntime runtime, AdbRun run);

}  // namespace orvessa::adb_runtime
