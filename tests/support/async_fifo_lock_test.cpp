#include "support/async_fifo_lock.hpp"

#include "support/runtime.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvessa::support {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Runs `work` on the context's thread and waits for it; everything posted there before it
// has run by then.
template <class F>
auto on(asio::io_context& context, F work) {
    std::packaged_task<std::invoke_result_t<F>()> task(std::move(work));
    auto result = task.get_future();
    asio::post(context, [task = std::move(task)]() mutable { task(); });
    EXPECT_EQ(result.wait_for(30s), std::future_status::ready);
    return result.get();
}

// What the waiters saw, in the order they took the lock.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> taken;
    std::vector<std::thread::id> threads;

    void add(std::string name) {
        std::lock_guard lock(mutex);
        taken.push_back(std::move(name));
        threads.push_back(std::this_thread::get_id());
    }
    std::vector<std::string> entries() {
        std::lock_guard lock(mutex);
        return taken;
    }
    // The entries once there are `count` of them, or after a generous bound.
    std::vector<std::string> entries_once(std::size_t count) {
        for (const auto until = std::chrono::steady_clock::now() + 30s;
             entries().size() < count && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(1ms);
        }
        return entries();
    }
};

// Waits for the lock and notes it; keeps it in `keep` when given, else gives it back at once.
asio::awaitable<void> take(AsyncFifoLock lock, std::string name, Journal& journal,
                           std::optional<AsyncFifoLock::Held>* keep = nullptr) {
    auto held = co_await lock.async_lock(asio::use_awaitable);
    journal.add(held ? name : name + " cancelled");
    if (held && keep != nullptr) *keep = std::move(held);
}

TEST(AsyncFifoLock, WaitersTakeTheLockInTheOrderTheyAskedEachOnItsOwnThread) {
    Runtime runtime(3);
    asio::io_context& first = runtime.next_context();
    asio::io_context& second = runtime.next_context();
    asio::io_context& third = runtime.next_context();
    AsyncFifoLock lock;
    Journal journal;
    std::optional<AsyncFifoLock::Held> holder;
    asio::co_spawn(first, take(lock, "holder", journal, &holder), asio::detached);
    ASSERT_EQ(journal.entries_once(1), std::vector<std::string>{"holder"});
    // Each asks only once the one before it is queued: its context has run the request.
    const std::pair<asio::io_context*, const char*> waiters[] = {
        {&second, "a"}, {&third, "b"}, {&second, "c"}, {&first, "d"}};
    for (const auto& [context, name] : waiters) {
        asio::co_spawn(*context, take(lock, name, journal), asio::detached);
        on(*context, [] {});
    }
    EXPECT_EQ(journal.entries(), std::vector<std::string>{"holder"});
    on(first, [&] { holder.reset(); });
    EXPECT_EQ(journal.entries_once(5), (std::vector<std::string>{"holder", "a", "b", "c", "d"}));
    const auto thread_of = [&](asio::io_context& context) { return on(context, [] { return std::this_thread::get_id(); }); };
    std::lock_guard guard(journal.mutex);
    ASSERT_EQ(journal.threads.size(), 5u);
    EXPECT_EQ(journal.threads[1], thread_of(second));
    EXPECT_EQ(journal.threads[2], thread_of(third));
    EXPECT_EQ(journal.threads[3], thread_of(second));
    EXPECT_EQ(journal.threads[4], thread_of(first));
}

TEST(AsyncFifoLock, ACancelledWaitLeavesTheQueueWithoutTheLock) {
    Runtime runtime(2);
    asio::io_context& holding = runtime.next_context();
    asio::io_context& waiting = runtime.next_context();
    AsyncFifoLock lock;
    Journal journal;
    std::optional<AsyncFifoLock::Held> holder;
    asio::co_spawn(holding, take(lock, "holder", journal, &holder), asio::detached);
    ASSERT_EQ(journal.entries_once(1).size(), 1u);
    asio::cancellation_signal cancel;
    asio::co_spawn(waiting, take(lock, "a", journal), asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    asio::co_spawn(waiting, take(lock, "b", journal), asio::detached);
    on(waiting, [] {});
    // Cancelled while the lock is still held: the wait ends at once, empty-handed.
    on(waiting, [&] { cancel.emit(asio::cancellation_type::terminal); });
    EXPECT_EQ(journal.entries_once(2), (std::vector<std::string>{"holder", "a cancelled"}));
    on(holding, [&] { holder.reset(); });
    EXPECT_EQ(journal.entries_once(3), (std::vector<std::string>{"holder", "a cancelled", "b"}));
}

TEST(AsyncFifoLock, ALockHandedToAContextDestroyedUnrunPassesOn) {
    Runtime runtime(1);
    asio::io_context& running = runtime.next_context();
    AsyncFifoLock lock;
    Journal journal;
    std::optional<AsyncFifoLock::Held> holder;
    asio::co_spawn(running, take(lock, "holder", journal, &holder), asio::detached);
    ASSERT_EQ(journal.entries_once(1).size(), 1u);
    std::optional<asio::io_context> abandoned(std::in_place);
    asio::co_spawn(*abandoned, take(lock, "abandoned", journal), asio::detached);
    abandoned->poll();  // asks for the lock, and is never run again
    asio::co_spawn(running, take(lock, "next", journal), asio::detached);
    on(running, [] {});
    // The abandoned waiter is handed the lock; its context goes with the hand-over unrun.
    on(running, [&] { holder.reset(); });
    abandoned.reset();
    EXPECT_EQ(journal.entries_once(2), (std::vector<std::string>{"holder", "next"}));
}

}  // namespace
}  // namespace orvessa::support
