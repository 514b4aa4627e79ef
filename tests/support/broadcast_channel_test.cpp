/*
 * Exercises a channel that delivers each sent value to its current subscribers, read either by
 * polling with try_receive or by waiting with async_receive. A send returns how many subscribers
 * it reached, and one that falls behind by more than the capacity gets a lagged error before it
 * resumes at the oldest value kept. Waits complete through their handler's executor rather than
 * inside send, so the single-threaded tests send first and run the io_context afterwards to see
 * results. The last tests use real threads, for a receiver destroyed while waiting and for several
 * senders against several subscribers.
 */
#include "support/broadcast_channel.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orvessa::support {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Lag errors are recorded and reading goes on; only "empty" ends the loop. Call it on an open
// channel, since "closed" is not treated as an end.
std::vector<ReceiveResult<int>> drain(BroadcastReceiver<int>& receiver) {
    std::vector<ReceiveResult<int>> taken;
    for (auto r = receiver.try_receive(); r || r.error() != ReceiveError::empty; r = receiver.try_receive()) {
        taken.push_back(r);
    }
    return taken;
}

// Both ends are included: values(1, 3) gives 1, 2, 3. A last below first gives an empty vector.
std::vector<ReceiveResult<int>> values(int first, int last) {
    std::vector<ReceiveResult<int>> out;
    for (int v = first; v <= last; ++v) out.emplace_back(v);
    return out;
}

// A completion handler bound to `context` that stores what the wait delivered.
auto store_in(std::optional<ReceiveResult<int>>& slot, asio::io_context& context) {
    // The slot is captured by reference and must outlive the run that calls the handler. An empty
    // slot means the handler has not run, which differs from a stored error.
    return asio::bind_executor(context, [&slot](ReceiveResult<int> r) { slot = r; });
}

TEST(BroadcastChannel, EachSubscriberSeesWhatWasSentAfterItSubscribedInOrder) {
    BroadcastChannel<int> channel(32);
    EXPECT_EQ(channel.send(0), 0u);  // nobody listens: dropped
    // The moment of subscribing sets the starting point: this one misses 0 and reads 1 to 3, the
    // later one misses 1 as well and reads 2 and 3.
    auto early = channel.subscribe();
    EXPECT_EQ(channel.send(1), 1u);
    auto late = channel.subscribe();
    EXPECT_EQ(channel.send(2), 2u);
    EXPECT_EQ(channel.send(3), 2u);

    EXPECT_EQ(drain(early), values(1, 3));
    EXPECT_EQ(drain(late), values(2, 3));
    EXPECT_EQ(early.try_receive(), std::unexpected(ReceiveError::empty));
}

TEST(BroadcastChannel, LagIsReportedOnlyBeyondCapacityAndThenReadingResumesAtTheOldest) {
    struct Case {
        int behind;
        std::vector<ReceiveResult<int>> expected;
    };
    // With 33 values sent into room for 32, value 0 is gone: the reader gets one error, then 1 to
    // 32. At exactly 32 behind nothing is lost.
    std::vector<ReceiveResult<int>> lagged_then_rest{std::unexpected(ReceiveError::lagged)};
    for (auto& v : values(1, 32)) lagged_then_rest.push_back(v);
    const Case cases[] = {
        {32, values(0, 31)},
        {33, lagged_then_rest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behind);
        BroadcastChannel<int> channel(32);
        auto slow = channel.subscribe();
        auto keeping_up = channel.subscribe();
        for (int v = 0; v < c.behind; ++v) {
            channel.send(v);
            // Reading after each send keeps this receiver free of lag on the same channel, which
            // shows that lag is counted per receiver.
            EXPECT_EQ(keeping_up.try_receive(), v);
        }
        EXPECT_EQ(drain(slow), c.expected);
    }
}

TEST(BroadcastChannel, CloseDeliversWhatIsLeftThenReportsClosed) {
    asio::io_context context;
    BroadcastChannel<int> channel(4);
    auto with_backlog = channel.subscribe();
    auto waiting = channel.subscribe();
    channel.send(7);
    // Empties this receiver's backlog, so the async_receive below really waits and it is the close
    // that ends it.
    EXPECT_EQ(waiting.try_receive(), 7);
    std::optional<ReceiveResult<int>> woken;
    waiting.async_receive(store_in(woken, context));

    channel.close();
    EXPECT_EQ(channel.send(8), 0u);
    context.run();
    EXPECT_EQ(woken, std::unexpected(ReceiveError::closed));
    EXPECT_EQ(with_backlog.try_receive(), 7);
    EXPECT_EQ(with_backlog.try_receive(), std::unexpected(ReceiveError::closed));
    // Subscribing after the close is allowed, but the new receiver starts out closed.
    EXPECT_EQ(channel.subscribe().try_receive(), std::unexpected(ReceiveError::closed));
}

TEST(BroadcastChannel, WaitCompletesThroughItsExecutorNeverInsideSend) {
    asio::io_context context;
    BroadcastChannel<int> channel(32);
    auto receiver = channel.subscribe();

    std::optional<ReceiveResult<int>> pending;
    receiver.async_receive(store_in(pending, context));
    channel.send(5);
    EXPECT_FALSE(pending.has_value());
    context.run();
    EXPECT_EQ(pending, 5);

    // An event that is already there is delivered the same way.
    channel.send(6);
    std::optional<ReceiveResult<int>> ready;
    receiver.async_receive(store_in(ready, context));
    EXPECT_FALSE(ready.has_value());
    // A context whose run() has returned for lack of work stays stopped; without restart() the
    // next run() would return at once and the slot would stay empty.
    context.restart();
    context.run();
    EXPECT_EQ(ready, 6);
}

// A send wakes each executor once however many of its subscribers wait: all the waiters of
// one context, coroutines and plain handlers alike, complete in a single queued function.
TEST(BroadcastChannel, OneSendQueuesOneCompletionPerExecutor) {
    constexpr int per_context = 6;
    asio::io_context contexts[2];
    BroadcastChannel<int> channel(32);
    // Full size from the start, because the handlers keep references to the elements.
    std::vector<std::optional<ReceiveResult<int>>> got(2 * per_context);
    // Keeps the plain receivers alive while they wait. The vector grows between the waits, so a
    // pending wait has to survive its receiver being relocated.
    std::vector<BroadcastReceiver<int>> plain;
    for (int i = 0; i < 2 * per_context; ++i) {
        auto& context = contexts[i % 2];  // round-robin, as connections are spread
        // Indexes 0 and 1 are plain handlers, 2 and 3 coroutines, and so on. As contexts alternate
        // by i % 2, each gets three of both kinds: context 0 has 0, 4, 8 plain and 2, 6, 10 as
        // coroutines.
        if (i % 4 < 2) {
            plain.push_back(channel.subscribe());
            plain.back().async_receive(store_in(got[i], context));
        } else {
            asio::co_spawn(
                context,
                [&out = got[i], receiver = channel.subscribe()]() mutable -> asio::awaitable<void> {
                    out = co_await receiver.async_receive(asio::use_awaitable);
                },
                asio::detached);
        }
    }
    // co_spawn only queues a coroutine's start; without this poll, poll_one below would run such a
    // start instead of the completion.
    for (auto& context : contexts) context.poll();  // every coroutine now waits

    channel.send(4);
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        // poll_one runs at most one ready function, so six filled slots after it mean that this
        // one function completed all six waits.
        EXPECT_EQ(contexts[c].poll_one(), 1u);
        for (int i = 0; i < 2 * per_context; ++i) {
            // For c = 0 only the even slots are filled; for c = 1 every slot is, since i % 2 is at
            // most 1.
            const bool delivered = i % 2 <= c;  // contexts up to c have run their one function
            EXPECT_EQ(got[i], delivered ? std::optional<ReceiveResult<int>>(4) : std::nullopt) << i;
        }
    }
}

// A receiver's wait completes on the executor it was made on: after a move to another
// context, and when other waits of the same context are bound to a strand of it.
TEST(BroadcastChannel, EachWaitCompletesOnItsOwnExecutor) {
    asio::io_context contexts[2];
    BroadcastChannel<int> channel(32);
    auto moving = channel.subscribe();
    auto on_strand = channel.subscribe();
    // The strand runs on contexts[1] but is a different executor, so the two waits below share a
    // thread and not an executor.
    auto strand = asio::make_strand(contexts[1]);

    std::optional<ReceiveResult<int>> first;
    moving.async_receive(store_in(first, contexts[0]));
    channel.send(1);
    contexts[0].run();
    EXPECT_EQ(first, 1);
    // Takes value 1 out of the way, so that the wait on the strand later receives 2.
    EXPECT_EQ(on_strand.try_receive(), 1);

    std::optional<ReceiveResult<int>> second;
    std::optional<ReceiveResult<int>> stranded;
    bool stranded_on_strand = false;
    moving.async_receive(store_in(second, contexts[1]));
    on_strand.async_receive(asio::bind_executor(strand, [&](ReceiveResult<int> r) {
        stranded = r;
        stranded_on_strand = strand.running_in_this_thread();
    }));
    channel.send(2);
    // The earlier run() left this context stopped, and a stopped context would report 0 whatever
    // was queued. After restart() the 0 proves that nothing was sent to the receiver's former
    // executor.
    contexts[0].restart();
    EXPECT_EQ(contexts[0].poll(), 0u);
    EXPECT_FALSE(second.has_value());
    contexts[1].run();
    EXPECT_EQ(second, 2);
    EXPECT_EQ(stranded, 2);
    EXPECT_TRUE(stranded_on_strand);
}

// Waiters completed together are not lost when one of their handlers throws.
TEST(BroadcastChannel, AThrowingHandlerLeavesTheOtherCompletionsQueued) {
    asio::io_context context;
    BroadcastChannel<int> channel(32);
    auto before = channel.subscribe();
    auto thrower = channel.subscribe();
    auto after = channel.subscribe();
    std::optional<ReceiveResult<int>> got_before, got_after;
    before.async_receive(store_in(got_before, context));
    thrower.async_receive(asio::bind_executor(context, [](ReceiveResult<int>) { throw std::runtime_error("handler"); }));
    after.async_receive(store_in(got_after, context));

    channel.send(3);
    // The handler's exception leaves through run(). Whatever had not completed by then must
    // complete in the second run(), so both neighbours are checked only at the end.
    EXPECT_THROW(context.run(), std::runtime_error);
    context.restart();
    context.run();
    EXPECT_EQ(got_before, 3);
    EXPECT_EQ(got_after, 3);
}

TEST(BroadcastChannel, CancelledWaitLosesNoEvent) {
    asio::io_context context;
    BroadcastChannel<int> channel(32);
    auto receiver = channel.subscribe();

    // Per-operation cancellation, as emitted when the waiting task is cancelled.
    asio::cancellation_signal signal;
    std::optional<ReceiveResult<int>> by_signal;
    // The slot is bound around a handler that already has an executor; async_receive sees both
    // associations.
    receiver.async_receive(asio::bind_cancellation_slot(signal.slot(), store_in(by_signal, context)));
    context.poll();
    signal.emit(asio::cancellation_type::terminal);
    context.run();
    EXPECT_EQ(by_signal, std::unexpected(ReceiveError::cancelled));

    // cancel() on the receiver.
    std::optional<ReceiveResult<int>> by_cancel;
    receiver.async_receive(store_in(by_cancel, context));
    receiver.cancel();
    context.restart();
    context.run();
    EXPECT_EQ(by_cancel, std::unexpected(ReceiveError::cancelled));

    // A signal that arrives after the event was handed over changes nothing.
    std::optional<ReceiveResult<int>> delivered;
    receiver.async_receive(asio::bind_cancellation_slot(signal.slot(), store_in(delivered, context)));
    channel.send(1);
    // The send has already settled the result while its completion is still queued, so this signal
    // comes too late: the value is delivered, not "cancelled".
    signal.emit(asio::cancellation_type::terminal);
    context.restart();
    context.run();
    EXPECT_EQ(delivered, 1);

    // Shows that the receiver is still subscribed after two cancelled waits and one late signal,
    // and that its position is right: the next value is 2, not a repeated 1.
    channel.send(2);
    EXPECT_EQ(receiver.try_receive(), 2);
}

TEST(BroadcastChannel, AwaitableOperatorCancelsTheLosingReceive) {
    using namespace asio::experimental::awaitable_operators;
    asio::io_context context;
    BroadcastChannel<int> channel(32);
    auto receiver = channel.subscribe();
    std::optional<ReceiveResult<int>> after_race;
    bool timer_won = false;

    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            asio::steady_timer timer(context, 1ms);
            // The operator starts both waits when awaited and cancels the one that loses. The
            // result's index follows the operands, 0 for the receive and 1 for the timer; nothing
            // is sent before the race ends, so the timer has to win.
            auto race = receiver.async_receive(asio::use_awaitable) || timer.async_wait(asio::use_awaitable);
            auto winner = co_await std::move(race);
            timer_won = winner.index() == 1;
            // Sent once the losing receive is over, so 9 must reach the next receive rather than
            // vanish into the cancelled one.
            channel.send(9);
            after_race = co_await receiver.async_receive(asio::use_awaitable);
        },
        asio::detached);
    context.run();

    EXPECT_TRUE(timer_won);
    EXPECT_EQ(after_race, 9);
}

// An io_context run by a thread of its own, as every worker of the bridge is.
struct ContextThread {
    // Member order matters: the context and its work guard must exist before the thread calls
    // run(), or run() could find no work and return at once.
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
    std::thread thread{[this] { context.run(); }};

    // The guard has to go first, as it holds run() open and join() would wait forever. run() then
    // still finishes the outstanding work before the thread ends.
    ~ContextThread() {
        work.reset();
        thread.join();
    }
};

TEST(BroadcastChannel, DestroyingAWaitingReceiverWakesItsWaiterAndUnsubscribes) {
    BroadcastChannel<int> channel(32);
    // Held in an optional so that the test can destroy the receiver at a chosen moment.
    std::optional<BroadcastReceiver<int>> receiver(channel.subscribe());
    std::promise<ReceiveResult<int>> outcome;
    {
        ContextThread worker;
        std::promise<void> waiting;
        asio::post(worker.context, [&] {
            receiver->async_receive(asio::bind_executor(
                worker.context, [&](ReceiveResult<int> r) { outcome.set_value(r); }));
            waiting.set_value();
        });
        // Makes sure the receive has been started on the worker thread before this thread destroys
        // the receiver.
        waiting.get_future().wait();
        receiver.reset();
        // A count of 0 right after the reset shows that unsubscribing does not depend on the
        // cancelled handler having run.
        EXPECT_EQ(channel.send(1), 0u);
    }
    EXPECT_EQ(outcome.get_future().get(), std::unexpected(ReceiveError::cancelled));
}

// Several senders on their own threads, several subscriber coroutines each on its own
// io_context thread. Every subscriber must resume on its own thread, see each sender's
// events in the order sent, never twice, and all subscribers must agree on one order.
// Without lag (large capacity) every event reaches every subscriber.
TEST(BroadcastChannel, ConcurrentSendersAndReceiversAgreeOnOneOrder) {
    constexpr int senders = 4;
    constexpr int per_sender = 2000;
    constexpr int subscribers = 4;
    // There are 4 * 2000 = 8000 events. A capacity of 32 lets subscribers lag, while 32768 holds
    // every event, so lag there is a failure.
    for (std::size_t capacity : {std::size_t{32}, std::size_t{1} << 15}) {
        SCOPED_TRACE(capacity);
        BroadcastChannel<int> channel(capacity);

        struct Seen {
            std::vector<int> events;
            bool lagged = false;
            bool always_on_own_thread = true;
            std::promise<void> closed;
        };
        // Declared outside the workers' scope so that it outlives the coroutines writing to it.
        // The results are read only after the worker threads have been joined.
        std::vector<Seen> seen(subscribers);
        {
            std::vector<std::unique_ptr<ContextThread>> workers;
            for (int s = 0; s < subscribers; ++s) {
                auto& worker = *workers.emplace_back(std::make_unique<ContextThread>());
                // subscribe() runs in the capture on this thread, before any sender starts, so no
                // subscriber misses early events however late its coroutine begins.
                asio::co_spawn(
                    worker.context,
                    [&worker, &out = seen[s], receiver = channel.subscribe()]() mutable -> asio::awaitable<void> {
                        for (;;) {
                            auto r = co_await receiver.async_receive(asio::use_awaitable);
                            if (!worker.context.get_executor().running_in_this_thread()) {
                                out.always_on_own_thread = false;
                            }
                            if (r) {
                                out.events.push_back(*r);
                            } else if (r.error() == ReceiveError::lagged) {
                                out.lagged = true;
                            } else {
                                break;
                            }
                        }
                        out.closed.set_value();
                    },
                    asio::detached);
            }
            std::vector<std::thread> sending;
            for (int p = 0; p < senders; ++p) {
                sending.emplace_back([&channel, p] {
                    // The value encodes its origin: sender 2 at step 5 sends 4005, and the checks
                    // below recover 4005 / 2000 = 2 and 4005 % 2000 = 5.
                    for (int i = 0; i < per_sender; ++i) channel.send(p * per_sender + i);
                });
            }
            // Senders are joined before the close, because a send on a closed channel reaches
            // nobody and its events would be missing from the counts.
            for (auto& t : sending) t.join();
            channel.close();
            for (auto& s : seen) {
                if (s.closed.get_future().wait_for(60s) != std::future_status::ready) {
                    ADD_FAILURE() << "a subscriber never saw the close";
                    // Stopping makes run() return even with a coroutine still waiting, so the join
                    // in the worker's destructor cannot hang after a failure.
                    for (auto& w : workers) w->context.stop();
                }
            }
        }

        // Maps each event to its position in the first subscriber's sequence, which serves as the
        // reference order for all of them.
        std::map<int, std::size_t> first_order;
        for (std::size_t i = 0; i < seen[0].events.size(); ++i) first_order[seen[0].events[i]] = i;
        for (const auto& s : seen) {
            EXPECT_TRUE(s.always_on_own_thread);
            // Starts at -1 so that step 0 passes the strict comparison, which catches a repeated
            // event as well as a reversed one.
            std::vector<int> last(senders, -1);
            std::optional<std::size_t> previous_rank;
            for (int e : s.events) {
                const int sender = e / per_sender;
                EXPECT_GT(e % per_sender, last[sender]);
                last[sender] = e % per_sender;
                // With lag the first subscriber may have missed this event; it then has no rank
                // and is skipped. The shared events must still have rising ranks, for example 3,
                // 4, 9 but not 3, 9, 4.
                if (auto it = first_order.find(e); it != first_order.end()) {
                    if (previous_rank) {
                        EXPECT_GT(it->second, *previous_rank);
                    }
                    previous_rank = it->second;
                }
            }
            if (!s.lagged) {
                EXPECT_EQ(s.events.size(), std::size_t{senders * per_sender});
            }
        }
        if (capacity > senders * per_sender) {
            for (const auto& s : seen) EXPECT_FALSE(s.lagged);
        }
    }
}

}  // namespace
}  // namespace orvessa::support
