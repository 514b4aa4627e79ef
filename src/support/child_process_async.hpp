#pragma once

#include "support/child_process.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>

namespace orvessa::support {

// Starts the child and waits for it on the calling coroutine's executor, reading both pipes as
// they fill. The run is over when the child exits (what it left in its pipes is still taken),
// or when `timeout` expires, or as soon as more than `output_limit` bytes of stdout and stderr
// together have arrived. On a time-out, an output over the limit, or a cancellation of the
// awaiting coroutine (including destruction of its frame) the child is killed and reaped.
boost::asio::awaitable<std::expected<ChildOutput, ChildRunError>> run_child_async(
    ChildCommand command, std::chrono::milliseconds timeout,
    std::optional<std::size_t> output_limit = std::nullopt);

}  // namespace orvessa::support
