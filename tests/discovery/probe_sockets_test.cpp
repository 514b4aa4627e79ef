/*
 * Drives a ProbeSockets bound with coroutines that ask for permits through shares, and checks who
 * is served and in what order. In the first two tests Takers holds on to each permit, so the test
 * decides when one passes to a waiter. The last test lets four threads compete for three permits
 * without that control. Each test ends by checking that no permit is still in use.
 */
#include "discovery/probe_sockets.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <thread>
#include <vector>

namespace orvessa::discovery {
namespace {

namespace asio = boost::asio;

// Records who got a permit, in order, and keeps the permits until the test gives them back.
struct Takers {
    asio::io_context context;
    std::vector<std::string> order;
    std::vector<ProbeSockets::Permit> held;
    std::vector<std::string> refused;

    void take(ProbeSockets::Share& share, std::string name, asio::cancellation_slot slot = {}) {
        // Everything comes in as parameters, which live in the coroutine's frame: the lambda
        // object is gone once take returns, before the coroutine first runs, so a capture would
        // dangle. Takers and the share are references and have to outlive the wait.
        auto taking = [](Takers& self, ProbeSockets::Share& from, std::string who) -> asio::awaitable<void> {
            auto acquiring = from.acquire();
            auto permit = co_await std::move(acquiring);
            if (!permit) {
                self.refused.push_back(who);
                co_return;
            }
            self.order.push_back(who);
            self.held.push_back(std::move(*permit));
        };
        asio::co_spawn(context, taking(*this, share, std::move(name)),
                       asio::bind_cancellation_slot(slot, [](std::exception_ptr e) {
                           if (e) std::rethrow_exception(e);
                       }));
    }
    // Runs what is ready (a context that ran out of work stops until restarted).
    void run_ready() {
        context.restart();
        // poll does not block, so coroutines still waiting for a permit stay suspended and control
        // returns to the test.
        context.poll();
    }
    // Gives back the oldest permit held and lets whoever it passes to run.
    void give_back() {
        ASSERT_FALSE(held.empty());
        held.erase(held.begin());
        run_ready();
    }
};

TEST(ProbeSockets, WaitingRunsTakeTurnsAndEachRunIsServedInOrder) {
    ProbeSockets bound(2);
    auto busy = bound.share();
    auto light = bound.share();
    Takers takers;
    takers.take(busy, "busy 1");
    takers.take(busy, "busy 2");
    takers.run_ready();
    EXPECT_EQ(takers.order, (std::vector<std::string>{"busy 1", "busy 2"}));

    // The busy run asks for three more before the light one asks for two.
    for (const auto* name : {"busy 3", "busy 4", "busy 5"}) takers.take(busy, name);
    for (const auto* name : {"light 1", "light 2"}) takers.take(light, name);
    takers.run_ready();
    EXPECT_EQ(takers.order.size(), 2u) << "a permit was handed out past the bound";
    EXPECT_EQ(bound.in_use(), 2u);

    // Busy 1 and 2 hold both permits. The five returns serve busy 3, light 1, busy 4, light 2 and
    // busy 5 in turn; a single queue would have served all the busy ones first.
    for (int i = 0; i < 5; ++i) takers.give_back();
    EXPECT_EQ(takers.order, (std::vector<std::string>{"busy 1", "busy 2", "busy 3", "light 1", "busy 4", "light 2",
                                                      "busy 5"}));
    EXPECT_EQ(bound.most_in_use(), 2u);
    takers.held.clear();
    EXPECT_EQ(bound.in_use(), 0u);
}

TEST(ProbeSockets, ACancelledWaitTakesNothingAndLeavesItsTurn) {
    ProbeSockets bound(1);
    auto first = bound.share();
    auto second = bound.share();
    Takers takers;
    asio::cancellation_signal cancel;
    takers.take(first, "holder");
    takers.take(second, "cancelled", cancel.slot());
    takers.take(first, "next");
    // The wait must have begun before the signal is emitted; a coroutine that was only spawned has
    // not started yet.
    takers.run_ready();
    cancel.emit(asio::cancellation_type::terminal);
    takers.run_ready();
    EXPECT_EQ(takers.refused, (std::vector<std::string>{"cancelled"}));
    // With a bound of 1, a cancelled waiter still in line would be passed this permit and "next"
    // would not be served.
    takers.give_back();
    EXPECT_EQ(takers.order, (std::vector<std::string>{"holder", "next"}));
    takers.held.clear();
    EXPECT_EQ(bound.in_use(), 0u);
}

// Runs on other threads give permits back; a waiter resumes on its own context.
TEST(ProbeSockets, PermitsPassBetweenThreads) {
    ProbeSockets bound(3);
    constexpr int per_thread = 200;
    std::vector<std::thread> threads;
    // Each thread touches only its own element and the vectors keep their size, so no lock is
    // needed; the counts are read after the joins.
    std::vector<std::thread::id> resumed_on(4);
    std::vector<int> taken(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            asio::io_context context;
            auto share = bound.share();
            auto taking = [&]() -> asio::awaitable<void> {
                for (int i = 0; i < per_thread; ++i) {
                    auto acquiring = share.acquire();
                    auto permit = co_await std::move(acquiring);
                    // Leaving early keeps this thread's count below 200, which fails the
                    // comparison after the joins. A permit lives for one pass of the loop, so it
                    // is given back before the next acquire.
                    if (!permit) co_return;
                    if (std::this_thread::get_id() != resumed_on[t]) co_return;  // resumed elsewhere
                    ++taken[t];
                }
            };
            resumed_on[t] = std::this_thread::get_id();
            asio::co_spawn(context, taking(), [](std::exception_ptr e) {
                if (e) std::rethrow_exception(e);
            });
            context.run();
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(taken, (std::vector<int>{per_thread, per_thread, per_thread, per_thread}));
    EXPECT_LE(bound.most_in_use(), 3u);
    EXPECT_EQ(bound.in_use(), 0u);
}

}  // namespace
}  // namespace orvessa::discovery
