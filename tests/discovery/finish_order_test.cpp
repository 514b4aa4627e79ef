/*
 * Runs small timer coroutines through gather_in_finish_order and checks which results come back
 * and in what order. The delays set when the tasks finish, and the ip of each result serves as its
 * mark. Both tests go through run(), which spawns the gathering, drives the io_context until no
 * work is left and takes the value from the future.
 */
#include "discovery/finish_order.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

namespace orvessa::discovery {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

ResultsTask after(std::chrono::milliseconds delay, std::string ip, bool* cancelled = nullptr) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    try {
        auto waiting = timer.async_wait(asio::use_awaitable);
        co_await std::move(waiting);
    } catch (const boost::system::system_error&) {
        // A cancelled timer makes the wait throw, so the flag shows that the task was stopped and
        // not just left behind. The bool has to outlive the run.
        if (cancelled) *cancelled = true;
        throw;
    }
    co_return std::vector<DiscoveryResult>{{std::move(ip), "1", "n", "ROKU"}};
}

ResultsTask failing_after(std::chrono::milliseconds delay) {
    auto waiting = after(delay, "unused");
    co_await std::move(waiting);
    throw std::runtime_error("task broke");
}

std::vector<std::string> ips(const std::vector<DiscoveryResult>& results) {
    std::vector<std::string> out;
    for (const auto& r : results) out.push_back(r.ip);
    return out;
}

std::vector<DiscoveryResult> run(std::vector<ResultsTask> tasks) {
    asio::io_context context;
    auto future = asio::co_spawn(context, gather_in_finish_order(std::move(tasks)), asio::use_future);
    // Has to come before get(), which would otherwise block this thread with nothing running the
    // handlers.
    context.run();
    return future.get();
}

TEST(GatherInFinishOrder, AppendsInFinishOrder) {
    std::vector<ResultsTask> tasks;
    tasks.push_back(after(60ms, "slow"));
    tasks.push_back(after(1ms, "fast"));
    tasks.push_back(after(30ms, "middle"));
    EXPECT_EQ(ips(run(std::move(tasks))), (std::vector<std::string>{"fast", "middle", "slow"}));
    EXPECT_TRUE(run({}).empty());
}

TEST(GatherInFinishOrder, AbnormalEndStopsCollectionAndCancelsTheRest) {
    bool cancelled = false;
    std::vector<ResultsTask> tasks;
    tasks.push_back(after(1ms, "before"));
    tasks.push_back(failing_after(30ms));
    // Would outlast any test run if it were not cancelled.
    tasks.push_back(after(std::chrono::hours(1), "never", &cancelled));
    // `before` ends at 1 ms and is kept; the throw at 30 ms ends the gathering but does not come
    // out of the future.
    EXPECT_EQ(ips(run(std::move(tasks))), (std::vector<std::string>{"before"}));
    EXPECT_TRUE(cancelled);
}

}  // namespace
}  // namespace orvessa::discovery
