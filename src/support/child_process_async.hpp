#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "support/child_process.hpp"

namespace orvessa::support {

// Why an asynchronous child run produced no output.
struct ChildRunError {
    enum class Kind {
        spawn_failed,       // the child could not be started; `message` says why
        timed_out,          // the time-out expired first; the child was killed
        output_over_limit,  // stdout and stderr together exceeded the limit; the child was killed
    };
    Kind kind;
    std::string message;
};

// Starts the child and waits for it on the calling coroutine's executor, reading both pipes as
// they fill. The run is over when the child exits (what it left in its pipes is still taken),
// or when `timeout` expires, or as soon as more than `output_limit` bytes of stdout and stderr
// together have arrived. On a time-out, an output over the limit, or a cancellation of the
// awaiting coroutine (including destruction of its frame) the child is killed and reaped.
boost::asio::awaitable<std::expected<ChildOutput, ChildRunError>> run_child_async(
    ChildCommand command, std::chrono::milliseconds timeout,
    std::optional<std::size_t> output_limit = std::nullopt);

}  // namespace orvessa::support
