#include "support/child_process_async.hpp"

#include "support/bridge_busy.hpp"
#include "support/race_timer.hpp"
#include "support/spawned_child.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <utility>
#include <variant>

namespace orvessa::support {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using asio::posix::stream_descriptor;

// The output gathered so far, with the limit on its combined size.
struct Collected {
    std::string out;
    std::string err;
    std::optional<std::size_t> limit;

    bool over_limit() const { return limit && out.size() + err.size() > *limit; }
};

enum class PipeEnd { closed, over_limit };

// Reads one pipe until it closes (or fails), or until the combined output exceeds the limit.
asio::awaitable<PipeEnd> read_pipe(stream_descriptor& pipe, std::string& into,
                                   const Collected& collected) {
    std::array<char, 65536> chunk;
    for (;;) {
        auto [error, n] =
            co_await pipe.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
        into.append(chunk.data(), n);
        if (collected.over_limit()) co_return PipeEnd::over_limit;
        if (error) co_return PipeEnd::closed;
    }
}

// Reads both pipes until both have closed, or until the output exceeds the limit.
asio::awaitable<PipeEnd> read_pipes(stream_descriptor& out, stream_descriptor& err,
                                    Collected& collected) {
    auto first = co_await (read_pipe(out, collected.out, collected) ||
                           read_pipe(err, collected.err, collected));
    const PipeEnd end = std::visit([](PipeEnd e) { return e; }, first);
    if (end == PipeEnd::over_limit) co_return end;
    if (first.index() == 0) co_return co_await read_pipe(err, collected.err, collected);
    co_return co_await read_pipe(out, collected.out, collected);
}

}  // namespace

asio::awaitable<std::expected<ChildOutput, ChildRunError>> run_child_async(
    ChildCommand command, std::chrono::milliseconds timeout,
    std::optional<std::size_t> output_limit) {
    using Kind = ChildRunError::Kind;
    const auto executor = co_await asio::this_coro::executor;
    // Declared first, destroyed last: every way out of this frame, a cancellation included,
    // ends with the child killed (unless it was reaped) and reaped.
    auto child = spawn_child(executor, command);
    if (!child) {
        const auto kind = is_bridge_shortage(child.error().value()) ? Kind::bridge_short : Kind::spawn_failed;
        co_return std::unexpected(ChildRunError{kind, child.error().message()});
    }

    stream_descriptor out(executor, child->take_stdout_fd());
    stream_descriptor err(executor, child->take_stderr_fd());
    auto& exited = child->exit();
    asio::steady_timer deadline(executor, timeout);
    Collected collected{.out = {}, .err = {}, .limit = output_limit};

    // The child's exit ends the run, not the end of its pipes: a process it started (the adb
    // server) may keep them open indefinitely. Both pipes closing first only means the exit is
    // near.
    auto first = co_await race_timer(read_pipes(out, err, collected) || exited.wait(), deadline,
                                     TimerEnds::at_expiry);
    if (!first) co_return std::unexpected(ChildRunError{Kind::timed_out, {}});
    if (first->index() == 0) {
        if (std::get<0>(*first) == PipeEnd::over_limit) {
            co_return std::unexpected(ChildRunError{Kind::output_over_limit, {}});
        }
        // A wait makes no first look of its own (the reactor watches a pidfd edge-triggered): an
        // exit seen while no wait was queued (the first one was given up when the pipes closed)
        // would leave the next wait to the deadline.
        if (!exited.exited()) {
            const bool exited_in_time = co_await race_timer(exited.wait(), deadline, TimerEnds::at_expiry);
            if (!exited_in_time) co_return std::unexpected(ChildRunError{Kind::timed_out, {}});
        }
    }

    // Everything the child wrote before it exited is in the pipes now; pipes that were read to
    // their end hold nothing more.
    if (first->index() == 1) {
        drain_buffered(out.native_handle(), collected.out);
        drain_buffered(err.native_handle(), collected.err);
        if (collected.over_limit()) {
            co_return std::unexpected(ChildRunError{Kind::output_over_limit, {}});
        }
    }
    const bool success = child->reap();
    co_return ChildOutput{std::move(collected.out), std::move(collected.err), success};
}

}  // namespace orvessa::support
