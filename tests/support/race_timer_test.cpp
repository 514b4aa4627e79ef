#include "support/race_timer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

namespace orvessa::support {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr TimerEnds both_ends[] = {TimerEnds::at_expiry, TimerEnds::at_expiry_or_cancellation};

// A value that cannot be made without one.
struct Token {
    explicit Token(int v) : value(v) {}
    int value;
};

// Finishes after one turn of the context.
template <class T>
asio::awaitable<T> quick(T value) {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    co_return value;
}

asio::awaitable<void> quick_void() { co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable); }

// How an hour-long operation went: waiting, ended by a cancellation, its frame gone.
struct Trace {
    bool waiting = false;
    bool cancelled = false;
    bool gone = false;
};

enum class OnCancel { returns, throws };

// Waits an hour on a timer of its own; then, or when cancelled, returns 7 or throws.
asio::awaitable<int> hour_long(Trace& trace, OnCancel on_cancel = OnCancel::returns) {
    struct Gone {
        Trace& trace;
        ~Gone() { trace.gone = true; }
    } gone{trace};
    asio::steady_timer hour(co_await asio::this_coro::executor, 1h);
    trace.waiting = true;
    auto [ec] = co_await hour.async_wait(asio::as_tuple(asio::use_awaitable));
    trace.cancelled = ec == asio::error::operation_aborted;
    if (on_cancel == OnCancel::throws) throw std::runtime_error("gave up");
    co_return 7;
}

asio::awaitable<void> hour_long_void(Trace& trace) { co_await hour_long(trace); }

// Runs `task` on `context` until nothing is left to do.
template <class T>
T run(asio::io_context& context, asio::awaitable<T> task) {
    auto done = asio::co_spawn(context, std::move(task), asio::use_future);
    context.run();
    return done.get();
}

TEST(RaceTimer, TheFirstToFinishWinsAndTheLoserEndsWithinTheRaceOnADeadlineSharedByRaces) {
    for (const auto ends : both_ends) {
        SCOPED_TRACE(static_cast<int>(ends));
        asio::io_context context;
        asio::steady_timer deadline(context, 300ms);
        const auto expiry = deadline.expiry();
        Trace value_trace;
        Trace void_trace;
        run(context, [&]() -> asio::awaitable<void> {
            EXPECT_EQ(co_await race_timer(quick(42), deadline, ends), std::optional<int>(42));
            const auto token = co_await race_timer(quick(Token{5}), deadline, ends);
            EXPECT_EQ(token ? token->value : 0, 5);
            EXPECT_TRUE(co_await race_timer(quick_void(), deadline, ends));
            // The races left neither a wait on the timer nor another expiry.
            EXPECT_EQ(deadline.cancel(), 0u);
            EXPECT_EQ(deadline.expiry(), expiry);

            EXPECT_EQ(co_await race_timer(hour_long(value_trace), deadline, ends), std::nullopt);
            EXPECT_TRUE(value_trace.cancelled);
            EXPECT_TRUE(value_trace.gone);
            // The deadline has passed: the next race on it ends at once.
            EXPECT_FALSE(co_await race_timer(hour_long_void(void_trace), deadline, ends));
            EXPECT_TRUE(void_trace.gone);
        }());
    }
}

TEST(RaceTimer, AnOperationThatFailsLeavesTheRaceToTheTimer) {
    for (const auto ends : both_ends) {
        SCOPED_TRACE(static_cast<int>(ends));
        asio::io_context context;
        asio::steady_timer deadline(context, 20ms);
        auto failing = []() -> asio::awaitable<int> {
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            throw std::runtime_error("failed");
        };
        EXPECT_EQ(run(context, race_timer(failing(), deadline, ends)), std::nullopt);
    }
}

TEST(RaceTimer, ARaceCancelledFromOutsideEndsAsItsTimerSideSays) {
    struct Case {
        TimerEnds ends;
        OnCancel on_cancel;
        std::optional<int> outcome;  // none: timed out
        bool throws;
    };
    const Case cases[] = {
        // The timer's failed wait does not count: the operation's value or exception decides.
        {TimerEnds::at_expiry, OnCancel::returns, 7, false},
        {TimerEnds::at_expiry, OnCancel::throws, std::nullopt, true},
        // The cancelled wait ends the race as its expiry would.
        {TimerEnds::at_expiry_or_cancellation, OnCancel::throws, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.ends) * 10 + static_cast<int>(c.on_cancel));
        asio::io_context context;
        asio::steady_timer deadline(context, 1h);
        Trace trace;
        asio::cancellation_signal cancel;
        auto done = asio::co_spawn(context, race_timer(hour_long(trace, c.on_cancel), deadline, c.ends),
                                   asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
        // Cancelled once the operation waits.
        std::function<void()> cancel_once_waiting = [&] {
            if (!trace.waiting) return asio::post(context, cancel_once_waiting);
            cancel.emit(asio::cancellation_type::terminal);
        };
        asio::post(context, cancel_once_waiting);
        context.run();
        EXPECT_TRUE(trace.cancelled);
        EXPECT_TRUE(trace.gone);
        if (c.throws) {
            EXPECT_THROW(done.get(), std::exception);
        } else {
            EXPECT_EQ(done.get(), c.outcome);
        }
        EXPECT_EQ(deadline.cancel(), 0u);
    }
}

}  // namespace
}  // namespace orvessa::support
