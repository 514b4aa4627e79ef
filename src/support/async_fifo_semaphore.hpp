#pragma once

#include "support/move_only_function.hpp"
#include "support/runtime.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace orvessa::support {

namespace fifo_semaphore_detail {
class Core;
}

// A fixed number of permits held across waits, which are themselves waited for without a
// thread: whoever asks while all are held queues, first come first served, and is resumed on
// its own executor when its turn comes. A cancelled wait leaves the queue and takes nothing.
// Usable from any threads; every copy of the handle is the same set of permits.
class AsyncFifoSemaphore {
public:
    // Holding one permit. Destroying it hands the permit to the first waiter, or frees it.
    class Permit {
    public:
        Permit(Permit&& other) noexcept = default;
        Permit& operator=(Permit other) noexcept {
            std::swap(core_, other.core_);
            return *this;
        }
        ~Permit();

    private:
        friend class fifo_semaphore_detail::Core;
        explicit Permit(std::shared_ptr<fifo_semaphore_detail::Core> core) : core_(std::move(core)) {}
        std::shared_ptr<fifo_semaphore_detail::Core> core_;
    };

    // `permits` is at least one.
    explicit AsyncFifoSemaphore(std::size_t permits);

    // Waits for a permit; completes with it held, or with none when the wait was cancelled.
    // The completion always runs through the handler's associated executor (posted, never
    // inline), whichever thread released the permit. The wait honours per-operation
    // cancellation (any type) emitted on that executor.
    template <class CompletionToken>
    auto async_acquire(CompletionToken&& token);

private:
    std::shared_ptr<fifo_semaphore_detail::Core> core_;
};

namespace fifo_semaphore_detail {

// A queued wait: a share in the life of its context when a Runtime made it (declared first, so
// released last), the executor its completion must run on, holding outstanding work so that
// its context does not run out of work meanwhile, and the completion, which runs the handler
// inline and so is only called there.
struct Waiter {
    std::shared_ptr<void> context_share;
    boost::asio::any_io_executor executor;
    MoveOnlyFunction<void(std::optional<AsyncFifoSemaphore::Permit>)> complete;
    std::uint64_t id = 0;
};

// The permits' state; guarded by `mutex_`, and every completion is posted after it is
// released.
class Core : public std::enable_shared_from_this<Core> {
public:
    explicit Core(std::size_t permits) : free_(permits) {}

    // Queues the waiter, or completes it at once when a permit is free.
    void acquire(Waiter waiter) {
        {
            std::lock_guard guard(mutex_);
            if (free_ == 0) {
                waiters_.push_back(std::move(waiter));
                return;
            }
            --free_;
        }
        deliver(std::move(waiter), AsyncFifoSemaphore::Permit(shared_from_this()));
    }

    // Passes a permit given back to the first waiter, or frees it.
    void release() {
        std::optional<Waiter> next;
        {
            std::lock_guard guard(mutex_);
            if (waiters_.empty()) {
                ++free_;
                return;
            }
            next.emplace(std::move(waiters_.front()));
            waiters_.pop_front();
        }
        deliver(std::move(*next), AsyncFifoSemaphore::Permit(shared_from_this()));
    }

    // Takes the waiter out of the queue and completes it with nothing; does nothing when it
    // was already given a permit.
    void cancel(std::uint64_t id) {
        std::optional<Waiter> cancelled;
        {
            std::lock_guard guard(mutex_);
            for (auto waiter = waiters_.begin(); waiter != waiters_.end(); ++waiter) {
                if (waiter->id != id) continue;
                cancelled.emplace(std::move(*waiter));
                waiters_.erase(waiter);
                break;
            }
        }
        if (cancelled) deliver(std::move(*cancelled), std::nullopt);
    }

    std::uint64_t next_id() {
        std::lock_guard guard(mutex_);
        return ++last_id_;
    }

private:
    // Posts the outcome to the waiter's executor. The waiter's own executor (and share) is kept
    // until the post has returned: the handler may run, and its context run out of work, before
    // that. A context destroyed before running the handler destroys it, and the permit it
    // carried goes to the next waiter.
    static void deliver(Waiter waiter, std::optional<AsyncFifoSemaphore::Permit> outcome) {
        auto target = boost::asio::prefer(waiter.executor, boost::asio::execution::outstanding_work.untracked);
        boost::asio::post(target, [complete = std::move(waiter.complete), outcome = std::move(outcome),
                                   hold = waiter.executor]() mutable { complete(std::move(outcome)); });
    }

    std::mutex mutex_;
    std::size_t free_;
    std::list<Waiter> waiters_;
    std::uint64_t last_id_ = 0;
};

}  // namespace fifo_semaphore_detail

inline AsyncFifoSemaphore::AsyncFifoSemaphore(std::size_t permits)
    : core_(std::make_shared<fifo_semaphore_detail::Core>(permits)) {}

inline AsyncFifoSemaphore::Permit::~Permit() {
    if (core_) core_->release();
}

template <class CompletionToken>
auto AsyncFifoSemaphore::async_acquire(CompletionToken&& token) {
    using Outcome = std::optional<Permit>;
    return boost::asio::async_initiate<CompletionToken, void(Outcome)>(
        [core = core_](auto handler) {
            const auto id = core->next_id();
            auto slot = boost::asio::get_associated_cancellation_slot(handler);
            // Filled here and cleared in the completion, both on the handler's executor, the only
            // place its cancellation signal is emitted.
            if (slot.is_connected()) {
                slot.assign([core, id](boost::asio::cancellation_type) { core->cancel(id); });
            }
            boost::asio::any_io_executor executor =
                boost::asio::prefer(boost::asio::any_io_executor(boost::asio::get_associated_executor(handler)),
                                    boost::asio::execution::outstanding_work.tracked);
            auto share = share_of_context(boost::asio::query(executor, boost::asio::execution::context));
            core->acquire(fifo_semaphore_detail::Waiter{
                std::move(share), std::move(executor),
                [handler = std::move(handler), slot](Outcome outcome) mutable {
                    if (slot.is_connected()) slot.clear();
                    std::move(handler)(std::move(outcome));
                },
                id});
        },
        token);
}

}  // namespace orvessa::support
