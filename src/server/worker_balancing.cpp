/*
 * Picks the worker for a new connection and spreads the closing of waiting ones over the workers.
 * Both functions decide from relaxed atomic counters, so their choices are estimates.
 * free_descriptors() first works out a share for each worker without closing anything, then has
 * the shares closed.
 */
#include "server/worker_balancing.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <vector>

namespace orvessa::server {

std::size_t serving_worker(const Serving& workers, std::size_t self) {
    std::size_t fewest = self;
    std::size_t least = workers[self].connections.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < workers.size(); ++i) {
        const auto count = workers[i].connections.load(std::memory_order_relaxed);
        // Strictly fewer, so a tie stays with `self`: with counts 3, 2, 2 worker 0 hands over to
        // worker 1, while worker 2 keeps its own.
        if (count < least) {
            least = count;
            fewest = i;
        }
    }
    return fewest;
}

std::size_t free_descriptors(const std::shared_ptr<Serving>& workers, std::size_t self, std::size_t count) {
    // The hints are read once, as the other workers change them meanwhile.
    struct Waiting {
        WaitingConnections::Clock::time_point since;
        std::size_t size;
        std::size_t worker;
    };
    std::vector<Waiting> order;
    for (std::size_t i = 0; i < workers->size(); ++i) {
        const auto& worker = (*workers)[i];
        order.push_back({worker.longest_since(), worker.waiting(), i});
    }
    std::ranges::sort(order, {}, &Waiting::since);
    std::vector<std::size_t> asked(workers->size(), 0);
    std::size_t freed = 0;
    auto latest = WaitingConnections::Clock::time_point::min();
    // For sizes 3 and 1 and a count of 3, the first round asks both workers once and the second
    // asks the larger again. A round that asks nobody ends the loop, even with fewer than `count`
    // found.
    for (bool more = true; more && freed < count;) {
        more = false;
        for (const auto& waiting : order) {
            if (freed == count || waiting.size <= asked[waiting.worker]) continue;
            ++asked[waiting.worker];
            ++freed;
            latest = std::max(latest, waiting.since);
            more = true;
        }
    }
    for (std::size_t i = 0; i < asked.size(); ++i) {
        if (asked[i] == 0) continue;
        if (i == self) {
            (*workers)[i].close_longest_waiting(asked[i], latest);
        } else {
            // The handler holds a share of `workers`, so they outlive this call until it has run.
            boost::asio::post((*workers)[i].executor, [workers, i, share = asked[i], latest] {
                (*workers)[i].close_longest_waiting(share, latest);
            });
        }
    }
    return freed;
}

}  // namespace orvessa::server
