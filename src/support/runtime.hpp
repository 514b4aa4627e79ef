#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <exception>
#include <optional>
#include <cstddef>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

namespace orvessa::support {

namespace asio = boost::asio;

// The bridge's asynchronous runtime: one io_context per worker thread. A connection is
// handed to the next context in turn and stays there, so a coroutine never changes threads.
class Runtime {
public:
    // Starts `workers` threads (one per processor core when 0). Throws std::system_error when
    // a thread cannot be started.
    explicit Runtime(std::size_t workers = 0);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The context for the next piece of long-lived work, round robin.
    asio::io_context& next_context();
    std::size_t size() const { return contexts_.size(); }

    // Stops every context and joins the threads.
    void stop();

private:
    using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;
    std::vector<std::unique_ptr<asio::io_context>> contexts_;
    std::vector<WorkGuard> guards_;
    std::vector<std::thread> threads_;
    std::atomic<std::size_t> next_{0};
};

// The process-wide pool for blocking work (synchronous adb runs, file reads, socket probes).
asio::thread_pool& blocking_pool();

// Runs `work` on the blocking pool and resumes the calling coroutine on its own executor.
// The pool thread hands the result back with one post and keeps no reference to the caller's
// io_context afterwards (no work is counted on it), so a runtime may be torn down as soon as
// the coroutine has resumed. The work itself cannot be cancelled; a cancellation of the
// caller takes effect after it. With g++ 12, pass a named lambda
// (`co_await run_blocking(std::move(job))`): that compiler may destroy a temporary with a
// destructor inside a co_await expression twice.
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(F work) {
    using Result = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<Result>) {
        auto done = [work = std::move(work)]() mutable {
            work();
            return true;
        };
        co_await run_blocking(std::move(done));
    } else {
        auto initiate = [&work](auto handler) {
            asio::post(blocking_pool(), [work = std::move(work), handler = std::move(handler)]() mutable {
                std::exception_ptr error;
                std::optional<Result> result;
                try {
                    result.emplace(work());
                } catch (...) {
                    error = std::current_exception();
                }
                auto executor = asio::get_associated_executor(handler);
                asio::post(executor, [handler = std::move(handler), error, result = std::move(result)]() mutable {
                    if (error) {
                        std::move(handler)(error, Result{});
                    } else {
                        std::move(handler)(nullptr, std::move(*result));
                    }
                });
            });
        };
        co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, Result)>(
            std::move(initiate), asio::use_awaitable);
    }
}

}  // namespace orvessa::support
