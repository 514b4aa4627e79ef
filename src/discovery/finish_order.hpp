#pragma once

#include "discovery/discovery_result.hpp"

#include <boost/asio/awaitable.hpp>

#include <vector>

namespace orvessa::discovery {

using ResultsTask = boost::asio::awaitable<std::vector<DiscoveryResult>>;

// Runs the tasks at the same time on the calling coroutine's executor and appends their results
// in the order in which they finish. When a task ends abnormally (throws), collection stops
// there: the tasks still running are cancelled and awaited, and what was gathered before is
// returned.
ResultsTask gather_in_finish_order(std::vector<ResultsTask> tasks);

}  // namespace orvessa::discovery
