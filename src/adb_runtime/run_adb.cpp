#include "adb_runtime/run_adb.hpp"

#include "adb_runtime/adb_command.hpp"
#include "adb_runtime/adb_path.hpp"
#include "support/bridge_busy.hpp"
#include "support/child_process_async.hpp"
#include "support/race_timer.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <system_error>
#include <utility>

namespace orvessa::adb_runtime {
namespace {

namespace asio = boost::asio;
using Failure = AdbRunFailure;
using Permit = support::AsyncFifoSemaphore::Permit;

Failure busy() { return Failure{Failure::Kind::bridge_busy, std::string(support::bridge_busy_message)}; }

// A slot of the lane, or none when `deadline` came first.
asio::awaitable<std::optional<Permit>> slot_before(support::AsyncFifoSemaphore& lane, asio::steady_timer& deadline) {
    auto first = co_await support::race_timer(lane.async_acquire(asio::use_awaitable), deadline,
                                              support::TimerEnds::at_expiry);
    if (!first) co_return std::nullopt;
    co_return std::move(*first);
}

}  // namespace

asio::awaitable<std::expected<support::ChildOutput, AdbRunFailure>> run_adb(AdbRuntime runtime, AdbRun run) {
    const auto deadline_at = std::chrono::steady_clock::now() + run.timeout;
    auto path = resolve_adb_path(runtime);
    if (!path && support::is_bridge_busy(path.error())) co_return std::unexpected(busy());
    if (!path) co_return std::unexpected(Failure{Failure::Kind::unavailable, std::move(path.error())});
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*path, ec)) {
        co_return std::unexpected(Failure{Failure::Kind::unavailable, "Pinned adb runtime not found"});
    }

    // Held until the child is reaped: declared before the run, destroyed after it.
    // (A runtime put together by hand, without slots, is not capped.)
    std::optional<Permit> slot;
    if (runtime.child_slots) {
        asio::steady_timer deadline(co_await asio::this_coro::executor, deadline_at);
        slot = co_await slot_before(runtime.child_slots->lane(run.lane), deadline);
        if (!slot) co_return std::unexpected(busy());
    }
    const auto left = std::chrono::floor<std::chrono::milliseconds>(deadline_at - std::chrono::steady_clock::now());
    // The whole time went waiting for the slot: adb was never given a chance.
    if (left <= std::chrono::milliseconds(0)) co_return std::unexpected(busy());

    auto command = adb_command(*path);
    command.args = std::move(run.args);
    auto finished = co_await support::run_child_async(std::move(command), left, run.output_limit);
    if (finished) co_return std::move(*finished);
    auto failed = [](std::string_view message) { return Failure{Failure::Kind::failed, std::string(message)}; };
    switch (finished.error().kind) {
        case support::ChildRunError::Kind::timed_out:
            co_return std::unexpected(failed(run.messages.timed_out));
        case support::ChildRunError::Kind::output_over_limit:
            co_return std::unexpected(failed(run.messages.too_much_output));
        case support::ChildRunError::Kind::bridge_short:
            co_return std::unexpected(busy());
        case support::ChildRunError::Kind::spawn_failed:
            break;
    }
    co_return std::unexpected(failed(std::string(run.messages.start_failed) + finished.error().message));
}

}  // namespace orvessa::adb_runtime
