#include "support/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace orvessa::support {
namespace {

using namespace std::chrono_literals;

std::atomic<std::thread::id> job_thread;

// A result whose moved-from remains are slow to destroy on the thread that ran the job, so the
// pool is still busy with them well after the caller resumed.
struct SlowRemains {
    int value = 0;
    bool moved_from = false;

    SlowRemains() = default;
    explicit SlowRemains(int v) : value(v) {}
    SlowRemains(SlowRemains&& other) noexcept : value(other.value) { other.moved_from = true; }
    SlowRemains& operator=(SlowRemains&& other) noexcept {
        value = other.value;
        other.moved_from = true;
        return *this;
    }
    ~SlowRemains() {
        if (moved_from && std::this_thread::get_id() == job_thread.load()) std::this_thread::sleep_for(50ms);
    }
};

// The caller's runtime may be destroyed as soon as the caller has its result: the pool thread
// must not touch the caller's context after handing the result over (the sanitizers see it).
TEST(RunBlocking, ThePoolLetsGoOfTheCallersRuntimeWhenItHandsTheResultOver) {
    for (int round = 0; round < 3; ++round) {
        std::future<int> value;
        {
            Runtime runtime(1);
            auto caller = []() -> boost::asio::awaitable<int> {
                auto job = [] {
                    job_thread = std::this_thread::get_id();
                    return SlowRemains(7);
                };
                const auto result = co_await run_blocking(std::move(job));
                co_return result.value;
            };
            value = boost::asio::co_spawn(runtime.next_context(), caller, boost::asio::use_future);
            EXPECT_EQ(value.get(), 7);
        }
        std::this_thread::sleep_for(100ms);  // the pool finishes with the job meanwhile
    }
}

TEST(RunBlocking, AFailingJobFailsTheCaller) {
    Runtime runtime(1);
    auto caller = []() -> boost::asio::awaitable<void> {
        auto job = [] { throw std::runtime_error("adb went away"); };
        co_await run_blocking(std::move(job));
    };
    auto done = boost::asio::co_spawn(runtime.next_context(), caller, boost::asio::use_future);
    EXPECT_THROW(done.get(), std::runtime_error);
}

}  // namespace
}  // namespace orvessa::support
