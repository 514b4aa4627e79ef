/*
 * Runs a list of coroutines side by side and joins their result lists by finish time: each task
 * becomes a deferred spawn, the group starts them together, and one loop then walks the completion
 * order up to the first failure.
 */
#include "discovery/finish_order.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvessa::discovery {

namespace asio = boost::asio;

ResultsTask gather_in_finish_order(std::vector<ResultsTask> tasks) {
    if (tasks.empty()) co_return std::vector<DiscoveryResult>{};
    const auto executor = co_await asio::this_coro::executor;
    using Operation = decltype(asio::co_spawn(executor, std::declval<ResultsTask>(), asio::deferred));
    std::vector<Operation> operations;
    operations.reserve(tasks.size());
    for (auto& task : tasks) operations.push_back(asio::co_spawn(executor, std::move(task), asio::deferred));

    // wait_for_one_error cancels the others as soon as one task throws. (Operands of co_await are
    // named variables throughout: g++ 12, see support/runtime.hpp.)
    auto group = asio::experimental::make_parallel_group(std::move(operations));
    auto all_done = group.async_wait(asio::experimental::wait_for_one_error(), asio::use_awaitable);
    auto [order, failures, results] = co_await std::move(all_done);
    std::vector<DiscoveryResult> gathered;
    // `order` lists task positions by finish time, while `failures` and `results` are indexed by
    // position: with order 2, 0, 1 and a failure in 0, only the results of 2 are kept.
    for (const auto index : order) {
        if (failures[index]) break;
        for (auto& result : results[index]) gathered.push_back(std::move(result));
    }
    co_return gathered;
}

}  // namespace orvessa::discovery
