#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace orvessa::support {

// Why a receive gave no value.
enum class ReceiveError {
    empty,      // nothing new yet (only from try_receive)
    lagged,     // events were overwritten before this subscriber took them
    closed,     // the channel is closed and everything sent before was taken
    cancelled,  // the wait was cancelled, or its subscriber was destroyed
};

template <class T>
using ReceiveResult = std::expected<T, ReceiveError>;

namespace broadcast_detail {

// What a subscriber takes from the ring: a shared, immutable event, so that taking it under
// the channel's lock costs a reference count and the copy is made later, by the subscriber.
template <class T>
using Taken = std::expected<std::shared_ptr<const T>, ReceiveError>;

template <class T>
ReceiveResult<T> to_result(const Taken<T>& taken) {
    if (!taken) return std::unexpected(taken.error());
    return **taken;
}

// A pending wait: the executor its completion must run on (holding outstanding work, so the
// context does not run out of work while the wait is pending) and the completion itself,
// which runs the handler inline and therefore may only be called on that executor.
template <class T>
struct Waiter {
    boost::asio::any_io_executor executor;
    std::move_only_function<void(Taken<T>)> complete;
};

template <class T>
struct Subscriber {
    std::uint64_t position;  // sequence number of the next event this subscriber takes
    std::optional<Waiter<T>> waiter;  // empty when no wait is pending
};

// Completions bound for one executor, run one after the other by a single posted function.
// A completion that throws does not take the rest with it: they are posted again first.
template <class T>
struct CompletionBatch {
    boost::asio::any_io_executor executor;
    std::vector<std::pair<std::move_only_function<void(Taken<T>)>, Taken<T>>> items;

    void operator()() {
        for (std::size_t i = 0; i < items.size(); ++i) {
            try {
                std::move(items[i].first)(std::move(items[i].second));
            } catch (...) {
                items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                if (!items.empty()) {
                    auto target = executor;
                    boost::asio::post(target, std::move(*this));
                }
                throw;
            }
        }
    }
};

// Hands each ready waiter its result on its own executor, posting once per distinct executor
// rather than once per waiter: every post to a context that sleeps in another thread costs
// that thread a wake-up. Called without the channel's lock held.
template <class T>
void complete_all(std::vector<std::pair<Waiter<T>, Taken<T>>> ready) {
    std::vector<CompletionBatch<T>> batches;
    for (auto& [waiter, taken] : ready) {
        auto batch = std::find_if(batches.begin(), batches.end(),
                                  [&](const CompletionBatch<T>& b) { return b.executor == waiter.executor; });
        if (batch == batches.end()) batch = batches.insert(batches.end(), CompletionBatch<T>{waiter.executor, {}});
        batch->items.emplace_back(std::move(waiter.complete), std::move(taken));
    }
    for (auto& batch : batches) {
        auto target = batch.executor;
        boost::asio::post(target, std::move(batch));
    }
    // `ready` still holds every waiter's executor, so each context's outstanding work is
    // released only after its batch was queued.
}

// The state shared by the channel handles and the receivers. Every member is guarded by
// `mutex`; waiters are always completed after it is released.
template <class T>
class Core {
public:
    explicit Core(std::size_t capacity) : ring_(capacity) { assert(capacity > 0); }

    std::size_t send(T value) {
        auto event = std::make_shared<const T>(std::move(value));
        std::vector<std::pair<Waiter<T>, Taken<T>>> ready;
        std::size_t receivers;
        {
            std::lock_guard lock(mutex_);
            receivers = subscribers_.size();
            if (closed_ || receivers == 0) return 0;
            ring_[next_ % ring_.size()] = std::move(event);
            ++next_;
            for (auto& subscriber : subscribers_) {
                if (subscriber->waiter) {
                    ready.emplace_back(*std::exchange(subscriber->waiter, std::nullopt), take(*subscriber));
                }
            }
        }
        complete_all(std::move(ready));
        return receivers;
    }

    std::shared_ptr<Subscriber<T>> subscribe() {
        std::lock_guard lock(mutex_);
        auto subscriber = std::make_shared<Subscriber<T>>(Subscriber<T>{next_, std::nullopt});
        subscribers_.push_back(subscriber);
        return subscriber;
    }

    void unsubscribe(const std::shared_ptr<Subscriber<T>>& subscriber) {
        std::unique_lock lock(mutex_);
        std::erase(subscribers_, subscriber);
        cancel_locked(lock, *subscriber);
    }

    void close() {
        std::vector<std::pair<Waiter<T>, Taken<T>>> ready;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            for (auto& subscriber : subscribers_) {
                // A waiting subscriber has taken everything, so all it can learn is the close.
                if (subscriber->waiter) {
                    ready.emplace_back(*std::exchange(subscriber->waiter, std::nullopt),
                                       std::unexpected(ReceiveError::closed));
                }
            }
        }
        complete_all(std::move(ready));
    }

    ReceiveResult<T> try_receive(Subscriber<T>& subscriber) {
        Taken<T> taken;
        {
            std::lock_guard lock(mutex_);
            taken = take(subscriber);
        }
        return to_result(taken);
    }

    // Completes `waiter` at once when there is something to report, otherwise keeps it until
    // the next send, close, cancel or unsubscribe.
    void wait(Subscriber<T>& subscriber, Waiter<T> waiter) {
        std::vector<std::pair<Waiter<T>, Taken<T>>> ready;
        {
            std::lock_guard lock(mutex_);
            assert(!subscriber.waiter && "one receive at a time per receiver");
            auto taken = take(subscriber);
            if (!taken && taken.error() == ReceiveError::empty) {
                subscriber.waiter = std::move(waiter);
                return;
            }
            ready.emplace_back(std::move(waiter), std::move(taken));
        }
        complete_all(std::move(ready));
    }

    void cancel_wait(Subscriber<T>& subscriber) {
        std::unique_lock lock(mutex_);
        cancel_locked(lock, subscriber);
    }

private:
    // Completes the subscriber's pending wait, if any, with ReceiveError::cancelled; releases
    // `lock` first.
    void cancel_locked(std::unique_lock<std::mutex>& lock, Subscriber<T>& subscriber) {
        std::vector<std::pair<Waiter<T>, Taken<T>>> ready;
        if (subscriber.waiter) {
            ready.emplace_back(*std::exchange(subscriber.waiter, std::nullopt), std::unexpected(ReceiveError::cancelled));
        }
        lock.unlock();
        complete_all(std::move(ready));
    }

    // The subscriber's next event. A subscriber whose next event has been overwritten learns
    // that it lagged, once, and continues with the oldest event still held.
    Taken<T> take(Subscriber<T>& subscriber) {
        const std::uint64_t oldest = next_ > ring_.size() ? next_ - ring_.size() : 0;
        if (subscriber.position < oldest) {
            subscriber.position = oldest;
            return std::unexpected(ReceiveError::lagged);
        }
        if (subscriber.position == next_) {
            return std::unexpected(closed_ ? ReceiveError::closed : ReceiveError::empty);
        }
        return ring_[subscriber.position++ % ring_.size()];
    }

    std::mutex mutex_;
    std::vector<std::shared_ptr<const T>> ring_;  // the event of sequence s sits at s % capacity
    std::uint64_t next_ = 0;                      // sequence number of the next event sent
    bool closed_ = false;
    std::vector<std::shared_ptr<Subscriber<T>>> subscribers_;
};

}  // namespace broadcast_detail

// One subscription to a BroadcastChannel: receives, in order, every event sent after it was
// made. Movable, not copyable (a moved-from receiver may only be assigned or destroyed);
// destroying it unsubscribes and completes its pending wait with ReceiveError::cancelled.
template <class T>
class BroadcastReceiver {
public:
    BroadcastReceiver(BroadcastReceiver&& other) noexcept = default;
    BroadcastReceiver& operator=(BroadcastReceiver other) noexcept {
        std::swap(core_, other.core_);
        std::swap(subscriber_, other.subscriber_);
        return *this;
    }
    ~BroadcastReceiver() {
        if (core_) core_->unsubscribe(subscriber_);
    }

    // The next event if one is waiting; ReceiveError::empty when there is none yet.
    ReceiveResult<T> try_receive() { return core_->try_receive(*subscriber_); }

    // Waits for the next event; completes with ReceiveResult<T>. The completion always runs
    // through the handler's associated executor (posted, never inline in a sender's call),
    // so a coroutine resumes on its own executor whatever thread sent the event. The wait
    // honours per-operation cancellation (any type) from that executor, and cancel() from
    // any thread. One receive at a time per receiver.
    template <class CompletionToken>
    auto async_receive(CompletionToken&& token) {
        return boost::asio::async_initiate<CompletionToken, void(ReceiveResult<T>)>(
            [core = core_, subscriber = subscriber_](auto handler) {
                auto slot = boost::asio::get_associated_cancellation_slot(handler);
                // The slot is filled here and cleared in the completion, both on the handler's
                // executor, the only place its cancellation signal is emitted.
                if (slot.is_connected()) {
                    slot.assign([core, subscriber](boost::asio::cancellation_type) {
                        core->cancel_wait(*subscriber);
                    });
                }
                // The handler runs inline in the completion, which the channel only ever calls
                // from a function it posted to the handler's executor.
                boost::asio::any_io_executor executor = boost::asio::prefer(
                    boost::asio::any_io_executor(boost::asio::get_associated_executor(handler)),
                    boost::asio::execution::outstanding_work.tracked);
                core->wait(*subscriber,
                           broadcast_detail::Waiter<T>{
                               std::move(executor),
                               [handler = std::move(handler), slot](broadcast_detail::Taken<T> taken) mutable {
                                   if (slot.is_connected()) slot.clear();
                                   std::move(handler)(broadcast_detail::to_result(taken));
                               }});
            },
            token);
    }

    // Completes a pending wait with ReceiveError::cancelled; does nothing when none is pending.
    void cancel() { core_->cancel_wait(*subscriber_); }

private:
    template <class>
    friend class BroadcastChannel;

    explicit BroadcastReceiver(std::shared_ptr<broadcast_detail::Core<T>> core)
        : core_(std::move(core)), subscriber_(core_->subscribe()) {}

    std::shared_ptr<broadcast_detail::Core<T>> core_;
    std::shared_ptr<broadcast_detail::Subscriber<T>> subscriber_;
};

// A broadcast channel of fixed capacity: every subscriber sees every event sent after it
// subscribed, in order. Senders never wait: a full ring overwrites its oldest event, and a
// subscriber that had not taken it is told that it lagged at its next receive. Safe for
// concurrent senders and receivers on any threads. A copy is a handle on the same channel.
template <class T>
class BroadcastChannel {
public:
    explicit BroadcastChannel(std::size_t capacity)
        : core_(std::make_shared<broadcast_detail::Core<T>>(capacity)) {}

    // Sends to every current subscriber and returns how many there are; without subscribers,
    // or once closed, the event is dropped and the answer is 0.
    std::size_t send(T value) const { return core_->send(std::move(value)); }

    BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(core_); }

    // Ends the channel: later sends are dropped; each subscriber takes what it has not yet
    // taken and then gets ReceiveError::closed.
    void close() const { core_->close(); }

private:
    std::shared_ptr<broadcast_detail::Core<T>> core_;
};

}  // namespace orvessa::support
