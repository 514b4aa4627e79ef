#pragma once

#include "support/checked.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>

namespace orvessa::support {

// How far a walk of independent round trips may overlap them.
struct FetchBound {
    std::size_t in_flight = 1;  // fetches running at once
    std::size_t ahead = 1;      // items fetched past the first one not decided yet, it included
};

// One step of a walk, for the item of this index.
using IndexedStep = std::function<boost::asio::awaitable<Checked<void>>(std::size_t)>;

// Collects out of order, decides in order. Items 0 to count - 1 are fetched with at most
// `bound.in_flight` fetches at once, started in index order, each when a fetch before it has
// ended and it lies within `bound.ahead` of the first undecided item. `decide` takes the items
// in index order, each once its fetch and every decision before it are done, so what it builds
// and checks is what a one-after-another walk builds and checks.
//
// The first failure in index order, of a fetch or of a decision, is the outcome, as it is the
// one a one-after-another walk would meet first: no item after it is started, and the fetches
// still running are cancelled. With bound {1, 1} the walk is one fetch and one decision after
// another. Every step runs on the caller's executor; `fetch` stores what it read where
// `decide` finds it. A step that throws cancels the others and the exception is rethrown.
boost::asio::awaitable<Checked<void>> fetch_in_order(std::size_t count, FetchBound bound, IndexedStep fetch,
                                                     IndexedStep decide);

}  // namespace orvessa::support
