#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace orvessa::support {

namespace asio = boost::asio;

// g++ 12 and coroutines: the one note the rest of the tree points to.
// - A temporary with a destructor inside a co_await expression (a lambda passed straight to
//   run_blocking, a braced initialiser list, a result awaited inside a braced initialiser)
//   may be destroyed twice or not kept alive across the suspension. Operands and results of
//   co_await are therefore named values on statements of their own:
//   `auto job = [...] {...}; co_await run_blocking(std::move(job));`.
// - Once a coroutine awaits a spawned task's exception, g++ 12 reports Asio's coroutine frame
//   allocator as mismatched (-Wmismatched-new-delete); the frame is allocated and freed by the
//   same class, so such a coroutine silences that warning around itself alone.

// The bridge's asynchronous runtime: one io_context per worker thread. The server gives each
// worker a listener of its own and serves a connection on the context of the worker that took
// it (handing it, before it is served, to the least busy one), so a coroutine never changes
// threads.
// A context lives on after the runtime while a blocking job started from it still has to hand
// its result over (see run_blocking).
class Runtime {
public:
    // Starts `workers` threads (one per core the process may run on when 0). Throws std::system_error when
    // a thread cannot be started.
    explicit Runtime(std::size_t workers = 0);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The context for the next piece of long-lived work that belongs to no connection (the
    // device monitor's polling, the TV mode's scan), round robin.
    asio::io_context& next_context();
    std::size_t size() const { return contexts_.size(); }
    // Context `i` of the `size()` contexts, for work that runs once on each of them.
    asio::io_context& context(std::size_t i) { return *contexts_.at(i); }

    // Stops every context and joins the threads.
    void stop();

private:
    using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;
    std::vector<std::shared_ptr<asio::io_context>> contexts_;
    std::vector<WorkGuard> guards_;
    std::vector<std::thread> threads_;
    std::atomic<std::size_t> next_{0};
};

// The process-wide pool for short blocking work that waits on nothing outside the process
// (reading a finished report file). Nothing that waits on a child, a peer or a timer runs here:
// a pool that jobs sleep on is full after a few of them.
asio::thread_pool& blocking_pool();

namespace detail {
template <class Result>
struct BlockingSignature {
    using type = void(std::exception_ptr, Result);
};
template <>
struct BlockingSignature<void> {
    using type = void(std::exception_ptr);
};
}  // namespace detail

// A share in the life of `context` when a Runtime made it, else none. Held by a blocking job
// until its result is handed over, so the context is not destroyed while a pool thread posts
// to it.
std::shared_ptr<void> share_of_context(asio::execution_context& context);

namespace detail {

// Runs `work` on this pool thread and posts its outcome to `handler` on the caller's executor.
// This thread holds its own count of the caller's outstanding work until the post has returned:
// otherwise the handler could run, the caller's context run out of work and be destroyed
// while the post is still waking the context's thread.
template <class Result, class Handler, class F, class Executor>
void run_and_post(Handler handler, F work, Executor tracked_caller) {
    const Executor working = std::move(tracked_caller);
    const auto target = asio::prefer(working, asio::execution::outstanding_work.untracked);
    std::exception_ptr failure;
    if constexpr (std::is_void_v<Result>) {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        asio::post(target, [handler = std::move(handler), failure, hold = working]() mutable {
            std::move(handler)(failure);
        });
    } else {
        std::optional<Result> result;
        try {
            result.emplace(work());
        } catch (...) {
            failure = std::current_exception();
        }
        asio::post(target, [handler = std::move(handler), failure, result = std::move(result),
                            hold = working]() mutable {
            std::move(handler)(failure, result ? std::move(*result) : Result{});
        });
    }
}

}  // namespace detail

// Runs `work` on the blocking pool and resumes the calling coroutine on its own executor; an
// exception of `work` is rethrown in the caller. The caller's context counts the job as
// outstanding work until the caller resumed and the pool thread has finished posting; a
// Runtime's context is moreover kept alive until then, so the caller's runtime may be
// destroyed as soon as the caller has finished, or even before the job ends (the result is then
// dropped with the context).
// Pass a named lambda (`co_await run_blocking(std::move(job))`; see the g++ 12 note above).
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(F work) {
    using Result = std::invoke_result_t<F>;
    using Signature = typename detail::BlockingSignature<Result>::type;
    auto initiate = [](auto handler, F work) {
        auto caller = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        auto share = share_of_context(asio::query(caller, asio::execution::context));
        asio::post(blocking_pool(), [handler = std::move(handler), work = std::move(work), caller = std::move(caller),
                                     share = std::move(share)]() mutable {
            detail::run_and_post<Result>(std::move(handler), std::move(work), std::move(caller));
            share.reset();  // last: the context may go now
        });
    };
    return asio::async_initiate<const asio::use_awaitable_t<>&, Signature>(std::move(initiate), asio::use_awaitable,
                                                                             std::move(work));
}

}  // namespace orvessa::support
