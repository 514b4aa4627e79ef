#include "discovery/probe_sockets.hpp"

#include "support/move_only_function.hpp"
#include "support/runtime.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace orvessa::discovery {

namespace asio = boost::asio;
using Outcome = std::optional<ProbeSockets::Permit>;

struct ProbeSockets::Core : std::enable_shared_from_this<Core> {
    // A run's coroutine waiting for a permit: the executor it resumes on (counted as work, and
    // its context kept alive when a Runtime made it) and what resumes it.
    struct Waiter {
        std::uint64_t id = 0;
        std::shared_ptr<void> context_share;
        asio::any_io_executor executor;
        support::MoveOnlyFunction<void(Outcome)> resume;
    };

    explicit Core(std::size_t limit) : limit(limit) {}

    void request(std::uint64_t share, Waiter waiter) {
        {
            std::lock_guard guard(mutex);
            if (in_use == limit) {
                waiting[share].push_back(std::move(waiter));
                return;
            }
            most_in_use = std::max(most_in_use, ++in_use);
        }
        hand_over(std::move(waiter), Permit(shared_from_this()));
    }

    // A permit came back: it passes to the next waiting share after the one served last.
    void release() {
        Waiter next;
        {
            std::lock_guard guard(mutex);
            if (waiting.empty()) {
                --in_use;
                return;
            }
            auto turn = waiting.upper_bound(last_served);
            if (turn == waiting.end()) turn = waiting.begin();
            last_served = turn->first;
            next = std::move(turn->second.front());
            turn->second.pop_front();
            if (turn->second.empty()) waiting.erase(turn);
        }
        hand_over(std::move(next), Permit(shared_from_this()));
    }

    // A wait that was cancelled leaves its queue, and resumes with nothing unless it was served.
    void withdraw(std::uint64_t share, std::uint64_t id) {
        Waiter gone;
        {
            std::lock_guard guard(mutex);
            const auto queue = waiting.find(share);
            if (queue == waiting.end()) return;
            const auto at = std::ranges::find(queue->second, id, &Waiter::id);
            if (at == queue->second.end()) return;
            gone = std::move(*at);
            queue->second.erase(at);
            if (queue->second.empty()) waiting.erase(queue);
        }
        hand_over(std::move(gone), std::nullopt);
    }

    // Posted to the waiter's executor. Should its context be destroyed first, the permit in the
    // posted handler is destroyed with it and so passes on.
    static void hand_over(Waiter waiter, Outcome outcome) {
        const auto target = asio::prefer(waiter.executor, asio::execution::outstanding_work.untracked);
        asio::post(target, [waiter = std::move(waiter), outcome = std::move(outcome)]() mutable {
            waiter.resume(std::move(outcome));
        });
    }

    mutable std::mutex mutex;
    const std::size_t limit;
    std::size_t in_use = 0;
    std::size_t most_in_use = 0;
    std::map<std::uint64_t, std::deque<Waiter>> waiting;  // by share; only shares that wait
    std::uint64_t last_served = 0;
    std::uint64_t last_id = 0;
};

ProbeSockets::Permit::~Permit() {
    if (core_) core_->release();
}

ProbeSockets::ProbeSockets(std::size_t limit) : core_(std::make_shared<Core>(std::max<std::size_t>(limit, 1))) {}

ProbeSockets::Share ProbeSockets::share() const {
    std::lock_guard guard(core_->mutex);
    return Share(core_, ++core_->last_id);
}

std::size_t ProbeSockets::in_use() const {
    std::lock_guard guard(core_->mutex);
    return core_->in_use;
}

std::size_t ProbeSockets::most_in_use() const {
    std::lock_guard guard(core_->mutex);
    return core_->most_in_use;
}

namespace {

template <class Token, class Core>
auto initiate_acquire(std::shared_ptr<Core> core, std::uint64_t share, Token&& token) {
    return asio::async_initiate<Token, void(Outcome)>(
        [core = std::move(core), share](auto handler) {
            std::uint64_t id = 0;
            {
                std::lock_guard guard(core->mutex);
                id = ++core->last_id;
            }
            // Assigned here and cleared when the wait resumes, both on the waiter's executor,
            // where its cancellation is emitted.
            auto slot = asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) slot.assign([core, share, id](asio::cancellation_type) { core->withdraw(share, id); });
            const auto executor = asio::prefer(asio::any_io_executor(asio::get_associated_executor(handler)),
                                               asio::execution::outstanding_work.tracked);
            auto context_share = support::share_of_context(asio::query(executor, asio::execution::context));
            core->request(share, typename Core::Waiter{id, std::move(context_share), executor,
                                              [handler = std::move(handler), slot](Outcome outcome) mutable {
                                                  if (slot.is_connected()) slot.clear();
                                                  std::move(handler)(std::move(outcome));
                                              }});
        },
        token);
}

}  // namespace

asio::awaitable<Outcome> ProbeSockets::Share::acquire() {
    auto waiting = initiate_acquire(core_, id_, asio::use_awaitable);
    co_return co_await std::move(waiting);
}

ProbeSockets& bridge_probe_sockets() {
    static ProbeSockets bound(max_probe_sockets);
    return bound;
}

}  // namespace orvessa::discovery
