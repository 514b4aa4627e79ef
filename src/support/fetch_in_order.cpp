#include "support/fetch_in_order.hpp"

#include "support/wake_up.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <vector>

namespace orvessa::support {
namespace {

namespace asio = boost::asio;

// Thrown by the decider when a failure ends the walk early, so that the parallel group cancels
// the fetches still running.
struct DecidedEarly {};

struct Walk {
    std::size_t count;
    FetchBound bound;
    IndexedStep fetch;
    IndexedStep decide;
    WakeUp to_fetchers;
    WakeUp to_decider;
    std::size_t next = 0;     // the next item to fetch
    std::size_t decided = 0;  // the items decided so far
    bool stopped = false;
    std::map<std::size_t, Checked<void>> fetched;  // fetched, not yet decided
    std::optional<std::string> failure;
};

asio::awaitable<void> fetcher(Walk& walk) {
    while (true) {
        while (!walk.stopped && walk.next < walk.count && walk.next >= walk.decided + walk.bound.ahead) {
            co_await walk.to_fetchers.wait();
        }
        if (walk.stopped || walk.next >= walk.count) co_return;
        const std::size_t index = walk.next++;
        auto step = walk.fetch(index);
        auto outcome = co_await std::move(step);
        if (!outcome) walk.stopped = true;  // nothing after a failure is needed
        walk.fetched.emplace(index, std::move(outcome));
        walk.to_decider.notify_all();
    }
}

asio::awaitable<void> decider(Walk& walk) {
    while (walk.decided < walk.count) {
        auto found = walk.fetched.find(walk.decided);
        if (found == walk.fetched.end()) {
            co_await walk.to_decider.wait();
            continue;
        }
        auto fetched = std::move(found->second);
        walk.fetched.erase(found);
        if (!fetched) {
            walk.failure = std::move(fetched.error());
            break;
        }
        auto step = walk.decide(walk.decided);
        auto decided = co_await std::move(step);
        if (!decided) {
            walk.failure = std::move(decided.error());
            break;
        }
        ++walk.decided;
        walk.to_fetchers.notify_all();
    }
    if (walk.failure) {
        walk.stopped = true;
        throw DecidedEarly{};
    }
}

}  // namespace

// -Wmismatched-new-delete is a false report of g++ 12 here (see the note in support/runtime.hpp).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<Checked<void>> fetch_in_order(std::size_t count, FetchBound bound, IndexedStep fetch,
                                              IndexedStep decide) {
    if (count == 0) co_return Checked<void>{};
    const auto executor = co_await asio::this_coro::executor;
    bound.in_flight = std::clamp<std::size_t>(bound.in_flight, 1, count);
    bound.ahead = std::max(bound.ahead, bound.in_flight);
    Walk walk{count, bound, std::move(fetch), std::move(decide), WakeUp(executor), WakeUp(executor), 0, 0, false, {}, {}};

    using Operation = decltype(asio::co_spawn(executor, decider(walk), asio::deferred));
    std::vector<Operation> steps;
    steps.reserve(bound.in_flight + 1);
    steps.push_back(asio::co_spawn(executor, decider(walk), asio::deferred));
    for (std::size_t i = 0; i < bound.in_flight; ++i) steps.push_back(asio::co_spawn(executor, fetcher(walk), asio::deferred));

    // The first step to throw cancels the others; the caller's cancellation reaches them all.
    auto group = asio::experimental::make_parallel_group(std::move(steps));
    auto all_done = group.async_wait(asio::experimental::wait_for_one_error(), asio::use_awaitable);
    auto [order, thrown] = co_await std::move(all_done);
    for (const std::size_t index : order) {
        if (!thrown[index]) continue;
        try {
            std::rethrow_exception(thrown[index]);
        } catch (const DecidedEarly&) {
            co_return fail(*walk.failure);
        }
    }
    co_return Checked<void>{};
}
#pragma GCC diagnostic pop

}  // namespace orvessa::support
