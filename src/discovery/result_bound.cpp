#include "discovery/result_bound.hpp"

namespace orvessa::discovery {

void ResultBound::add(std::vector<DiscoveryResult>& list, DiscoveryResult result) {
    const bool repeat = devices_.contains({result.ip, result.source});
    if (list.size() >= limit_) {
        if (repeat || repeats_.empty()) return;
        // Every position after the latest repeat holds a first result, so erasing it moves no
        // other repeat.
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(repeats_.back()));
        repeats_.pop_back();
    }
    if (repeat) {
        repeats_.push_back(list.size());
    } else {
        devices_.emplace(result.ip, result.source);
    }
    list.push_back(std::move(result));
}

}  // namespace orvessa::discovery
