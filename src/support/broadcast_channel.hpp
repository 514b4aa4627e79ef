#pragma once

#include "support/move_only_function.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <iterator>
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
    MoveOnlyFunction<void(Taken<T>)> complete;
};

// Completions bound for one executor, run one after the other by a single posted function.
// A completion that throws does not take the rest with it: they are posted again first.
template <class T>
struct CompletionBatch {
    boost::asio::any_io_executor executor;
    std::vector<std::pair<MoveOnlyFunction<void(Taken<T>)>, Taken<T>>> items;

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

template <class T>
struct Shard;

template <class T>
struct Subscriber {
    std::uint64_t position;  // sequence number of the next event this subscriber takes
    // The pending wait, empty when none is; guarded by the mutex of `shard`.
    std::optional<Waiter<T>> waiter;
    // The shard of the execution context of its latest wait, changed under the channel's lock,
    // and while its wait is in the shard's `waiting` list, its place there.
    std::shared_ptr<Shard<T>> shard = nullptr;
    std::size_t waiting_index = 0;
    // A cancel came while a send had handed the wait over; guarded by the mutex of `shard`.
    bool cancel_requested = false;
};

// The subscribers whose waits complete on one execution context. A wait is registered here,
// under this shard's lock alone. A send hands the waiting subscribers over at once (a cancel
// that comes later changes nothing) and wakes the context once, through a function that
// completes all of them in turn on that context. The lock is taken by the context's own
// receives, by the wake, and once per event by the sender, so the contexts do not contend.
template <class T>
struct Shard {
    using Waiting = std::vector<std::shared_ptr<Subscriber<T>>>;

    explicit Shard(boost::asio::execution_context* c) : context(c) {}

    boost::asio::execution_context* const context;
    std::mutex mutex;
    Waiting waiting;         // each with a pending waiter, not yet handed over; by `mutex`
    Waiting handed_over;     // each with a pending waiter, for the queued wake; by `mutex`
    bool wake_queued = false;  // a wake is posted and has not taken `handed_over`; by `mutex`

    // Adds a subscriber whose waiter is set. The caller holds `mutex`.
    void add(std::shared_ptr<Subscriber<T>> subscriber) {
        subscriber->waiting_index = waiting.size();
        waiting.push_back(std::move(subscriber));
    }

    // Removes a subscriber with a pending wait and gives back its waiter; nothing when a send
    // has handed the wait over. The caller holds `mutex`.
    std::optional<Waiter<T>> remove(Subscriber<T>& subscriber) {
        const auto i = subscriber.waiting_index;
        if (i >= waiting.size() || waiting[i].get() != &subscriber) return std::nullopt;
        auto held = std::move(waiting[i]);  // keeps `subscriber` alive until the end
        if (i + 1 != waiting.size()) {
            waiting[i] = std::move(waiting.back());
            waiting[i]->waiting_index = i;
        }
        waiting.pop_back();
        return std::exchange(subscriber.waiter, std::nullopt);
    }

    // Moves every waiting subscriber to `handed_over`; true when the context must be woken for
    // them. The caller holds `mutex`.
    bool hand_over() {
        if (waiting.empty()) return false;
        if (handed_over.empty()) {
            handed_over.swap(waiting);
        } else {
            std::move(waiting.begin(), waiting.end(), std::back_inserter(handed_over));
            waiting.clear();
        }
        return !std::exchange(wake_queued, true);
    }
};

// The events the handed-over subscribers of a shard take, copied from the ring under the
// channel's lock so that they are served without it: the sequence numbers [first, next), and
// the ring's oldest, as they were when the copy was made.
template <class T>
struct Snapshot {
    std::uint64_t oldest = 0;
    std::uint64_t first = 0;
    std::uint64_t next = 0;
    bool closed = false;
    std::vector<std::shared_ptr<const T>> events;
};

// The state shared by the channel handles and the receivers. The ring, the count of
// subscribers and the list of shards are guarded by `mutex_`; a pending wait is guarded by its
// shard's lock instead, and a subscriber's position belongs to its receive in progress (one
// at a time per receiver). Waiters are completed after every lock is released. A shard's lock
// is taken before the channel's, never after.
template <class T>
class Core : public std::enable_shared_from_this<Core<T>> {
public:
    explicit Core(std::size_t capacity) : ring_(capacity) { assert(capacity > 0); }

    std::size_t send(T value) {
        auto event = std::make_shared<const T>(std::move(value));
        std::vector<std::shared_ptr<Shard<T>>> shards;
        std::size_t receivers;
        {
            std::lock_guard lock(mutex_);
            receivers = subscribers_;
            if (closed_ || receivers == 0) return 0;
            std::swap(ring_[next_ % ring_.size()], event);  // the overwritten one goes after the lock
            next_.store(next_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
            shards = shards_;
        }
        for (auto& shard : shards) hand_over(shard);
        return receivers;
    }

    std::shared_ptr<Subscriber<T>> subscribe() {
        std::lock_guard lock(mutex_);
        ++subscribers_;
        return std::make_shared<Subscriber<T>>(Subscriber<T>{next_.load(std::memory_order_relaxed), std::nullopt});
    }

    void unsubscribe(Subscriber<T>& subscriber) {
        {
            std::lock_guard lock(mutex_);
            --subscribers_;
        }
        cancel_wait(subscriber);
    }

    void close() {
        std::vector<std::shared_ptr<Shard<T>>> shards;
        {
            std::lock_guard lock(mutex_);
            closed_.store(true, std::memory_order_release);
            shards = shards_;
        }
        for (auto& shard : shards) hand_over(shard);
    }

    ReceiveResult<T> try_receive(Subscriber<T>& subscriber) {
        Taken<T> taken;
        {
            std::lock_guard lock(mutex_);
            taken = take(subscriber);
        }
        return to_result(taken);
    }

    // Completes `waiter` at once when there is something to report, otherwise keeps it in the
    // shard of its context until the next send, close, cancel or unsubscribe.
    void wait(const std::shared_ptr<Subscriber<T>>& subscriber, Waiter<T> waiter) {
        auto* context = &boost::asio::query(waiter.executor, boost::asio::execution::context);
        if (!subscriber->shard || subscriber->shard->context != context) move_to_shard(*subscriber, context);
        Shard<T>& shard = *subscriber->shard;
        {
            std::lock_guard shard_lock(shard.mutex);
            assert(!subscriber->waiter && "one receive at a time per receiver");
            // A send publishes its event before it hands over the shard's waiters, under this
            // lock; so either the send finds this waiter, or this check finds the event.
            if (subscriber->position == next_.load(std::memory_order_acquire) &&
                !closed_.load(std::memory_order_acquire)) {
                subscriber->waiter = std::move(waiter);
                shard.add(subscriber);
                return;
            }
        }
        // Behind the channel, or it is closed: there is something to report now.
        Taken<T> taken;
        {
            std::lock_guard lock(mutex_);
            taken = take(*subscriber);
        }
        assert(taken || taken.error() != ReceiveError::empty);
        std::vector<std::pair<Waiter<T>, Taken<T>>> ready;
        ready.emplace_back(std::move(waiter), std::move(taken));
        complete_all(std::move(ready));
    }

    // Completes the subscriber's pending wait with ReceiveError::cancelled, unless there is
    // none or a send has handed it over for an event it has not yet seen.
    void cancel_wait(Subscriber<T>& subscriber) {
        std::shared_ptr<Shard<T>> shard;
        {
            // Read under the lock it is changed under: a cancel may come from another thread.
            std::lock_guard lock(mutex_);
            shard = subscriber.shard;
        }
        if (!shard) return;  // it never waited
        std::vector<std::pair<Waiter<T>, Taken<T>>> ready;
        {
            std::lock_guard shard_lock(shard->mutex);
            if (!subscriber.waiter) return;
            auto waiter = shard->remove(subscriber);
            if (!waiter) {
                // Handed over: the wake delivers the event it was handed over for, or, if the
                // wait saw that event already, this cancel.
                subscriber.cancel_requested = true;
                return;
            }
            ready.emplace_back(std::move(*waiter), std::unexpected(ReceiveError::cancelled));
        }
        complete_all(std::move(ready));
    }

private:
    // Hands the shard's waiters over and, unless a wake is queued already, posts one to the
    // context. The wake goes through the executor of one of the waiters, whose outstanding
    // work keeps the context's work counted until the wake has run.
    void hand_over(const std::shared_ptr<Shard<T>>& shard) {
        boost::asio::any_io_executor executor;
        {
            std::lock_guard shard_lock(shard->mutex);
            if (!shard->hand_over()) return;
            executor = shard->handed_over.front()->waiter->executor;
        }
        auto target = executor;
        boost::asio::post(target, [core = this->shared_from_this(), shard, executor = std::move(executor)] {
            core->serve(*shard, executor);
        });
    }

    // Runs on the shard's context: hands every handed-over waiter its result. A waiter bound
    // to the executor of the wake completes here, one after the other; one bound to another
    // executor of the same context is posted to it.
    void serve(Shard<T>& shard, const boost::asio::any_io_executor& executor) {
        std::vector<std::pair<Waiter<T>, Taken<T>>> ready;
        {
            std::lock_guard shard_lock(shard.mutex);
            shard.wake_queued = false;
            typename Shard<T>::Waiting served;
            served.swap(shard.handed_over);
            const auto snapshot = snapshot_for(served);
            ready.reserve(served.size());
            for (auto& subscriber : served) {
                auto taken = take(*subscriber, snapshot);
                const bool cancelled = std::exchange(subscriber->cancel_requested, false);
                if (!taken && taken.error() == ReceiveError::empty) {
                    // It registered after the send that handed it over had published its
                    // event, and saw that event then: it waits for the next one, unless it
                    // was cancelled meanwhile. A send after the snapshot finds it in `waiting`.
                    if (!cancelled) {
                        shard.add(std::move(subscriber));
                        continue;
                    }
                    taken = std::unexpected(ReceiveError::cancelled);
                }
                ready.emplace_back(*std::exchange(subscriber->waiter, std::nullopt), std::move(taken));
            }
        }
        CompletionBatch<T> here{executor, {}};
        here.items.reserve(ready.size());
        std::vector<std::pair<Waiter<T>, Taken<T>>> elsewhere;
        for (auto& [waiter, taken] : ready) {
            if (waiter.executor == executor) {
                here.items.emplace_back(std::move(waiter.complete), std::move(taken));
            } else {
                elsewhere.emplace_back(std::move(waiter), std::move(taken));
            }
        }
        complete_all(std::move(elsewhere));
        here();
        // `ready` releases the waiters' executors, and with them their contexts' work, last.
    }

    // Gives the subscriber the shard of an execution context, made at the first wait on it.
    // Shards are kept for the life of the channel: a process has few contexts. Only a
    // subscriber without a pending wait moves.
    void move_to_shard(Subscriber<T>& subscriber, boost::asio::execution_context* context) {
        std::lock_guard lock(mutex_);
        for (const auto& shard : shards_) {
            if (shard->context == context) {
                subscriber.shard = shard;
                return;
            }
        }
        subscriber.shard = shards_.emplace_back(std::make_shared<Shard<T>>(context));
    }

    // The events from the lowest position among `served` up to the latest.
    Snapshot<T> snapshot_for(const typename Shard<T>::Waiting& served) {
        Snapshot<T> snapshot;
        std::uint64_t lowest = UINT64_MAX;
        for (const auto& subscriber : served) lowest = std::min(lowest, subscriber->position);
        std::lock_guard lock(mutex_);
        snapshot.next = next_.load(std::memory_order_relaxed);
        snapshot.closed = closed_.load(std::memory_order_relaxed);
        snapshot.oldest = oldest_locked();
        snapshot.first = std::clamp(lowest, snapshot.oldest, snapshot.next);
        for (auto s = snapshot.first; s < snapshot.next; ++s) snapshot.events.push_back(ring_[s % ring_.size()]);
        return snapshot;
    }

    std::uint64_t oldest_locked() const {
        const std::uint64_t next = next_.load(std::memory_order_relaxed);
        return next > ring_.size() ? next - ring_.size() : 0;
    }

    // The subscriber's next event among `held`. A subscriber whose next event has been
    // overwritten learns that it lagged, once, and continues with the oldest event still held.
    static Taken<T> take(Subscriber<T>& subscriber, const Snapshot<T>& held) {
        if (subscriber.position < held.oldest) {
            subscriber.position = held.oldest;
            return std::unexpected(ReceiveError::lagged);
        }
        if (subscriber.position == held.next) {
            return std::unexpected(held.closed ? ReceiveError::closed : ReceiveError::empty);
        }
        return held.events[subscriber.position++ - held.first];
    }

    // The same, from the ring itself; the caller holds `mutex_`.
    Taken<T> take(Subscriber<T>& subscriber) {
        const std::uint64_t oldest = oldest_locked();
        const std::uint64_t next = next_.load(std::memory_order_relaxed);
        if (subscriber.position < oldest) {
            subscriber.position = oldest;
            return std::unexpected(ReceiveError::lagged);
        }
        if (subscriber.position == next) {
            return std::unexpected(closed_.load(std::memory_order_relaxed) ? ReceiveError::closed
                                                                           : ReceiveError::empty);
        }
        return ring_[subscriber.position++ % ring_.size()];
    }

    std::mutex mutex_;
    std::vector<std::shared_ptr<const T>> ring_;  // the event of sequence s sits at s % capacity
    // The sequence number of the next event sent, and whether the channel is closed: written
    // under `mutex_`, read without it by a wait that checks whether it must wait at all.
    std::atomic<std::uint64_t> next_ = 0;
    std::atomic<bool> closed_ = false;
    std::size_t subscribers_ = 0;
    std::vector<std::shared_ptr<Shard<T>>> shards_;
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
        if (core_) core_->unsubscribe(*subscriber_);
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
        return receive<ReceiveResult<T>>(
            [](const broadcast_detail::Taken<T>& taken) { return broadcast_detail::to_result(taken); },
            std::forward<CompletionToken>(token));
    }

    // The same, completing with ReceiveResult<std::shared_ptr<const T>>: the event as the
    // channel holds it, shared by every subscriber that takes it, instead of a copy of its own.
    template <class CompletionToken>
    auto async_receive_shared(CompletionToken&& token) {
        return receive<ReceiveResult<std::shared_ptr<const T>>>(
            [](broadcast_detail::Taken<T> taken) { return taken; }, std::forward<CompletionToken>(token));
    }

    // Completes a pending wait with ReceiveError::cancelled; does nothing when none is pending.
    void cancel() { core_->cancel_wait(*subscriber_); }

private:
    template <class>
    friend class BroadcastChannel;

    // Initiates a wait whose handler gets what `deliver` makes of the subscriber's result.
    template <class Result, class Deliver, class CompletionToken>
    auto receive(Deliver deliver, CompletionToken&& token) {
        return boost::asio::async_initiate<CompletionToken, void(Result)>(
            [core = core_, subscriber = subscriber_, deliver](auto handler) {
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
                core->wait(subscriber,
                           broadcast_detail::Waiter<T>{
                               std::move(executor),
                               [handler = std::move(handler), slot, deliver](broadcast_detail::Taken<T> taken) mutable {
                                   if (slot.is_connected()) slot.clear();
                                   std::move(handler)(deliver(std::move(taken)));
                               }});
            },
            token);
    }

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
