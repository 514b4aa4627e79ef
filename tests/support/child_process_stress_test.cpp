// Many children awaited at once on several worker threads, as the bridge's routes and its
// device monitor do: each run ends at its own child's exit, with the child's whole output.
// (A run that believed a stray readiness of its pidfd once ended in about 2,000 runs here.)
#include "support/child_process_async.hpp"
#include "support/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

namespace orvessa::support {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(ChildProcessAsyncStress, EveryRunSeesItsOwnChildsOutput) {
    Runtime runtime(4);
    std::atomic<int> wrong{0};
    std::atomic<int> done{0};
    auto runs = [&](int count) -> asio::awaitable<void> {
        for (int i = 0; i < count; ++i) {
            ChildCommand command{.program = "/bin/sh", .args = {"-c", "sleep 0.02; echo out; echo err >&2"}, .env = {}};
            auto result = co_await run_child_async(std::move(command), 60s);
            if (!result || result->out != "out\n" || result->err != "err\n" || !result->success) ++wrong;
            ++done;
        }
    };
    std::vector<std::future<void>> running;
    for (int i = 0; i < 32; ++i) {
        running.push_back(asio::co_spawn(runtime.next_context(), runs(100), asio::use_future));
    }
    for (auto& run : running) run.get();
    EXPECT_EQ(done.load(), 32 * 100);
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace orvessa::support
