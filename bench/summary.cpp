#include "summary.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace orvessa::bench {
namespace {

// Nearest-rank percentile of sorted values: the smallest value with at least `share` of the
// series at or below it.
double percentile(const std::vector<double>& sorted, double share) {
    const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

}  // namespace

Summary summarize(std::vector<double> values) {
    Summary summary;
    if (values.empty()) return summary;
    std::sort(values.begin(), values.end());
    summary.count = values.size();
    summary.mean = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
    summary.min = values.front();
    summary.p50 = percentile(values, 0.50);
    summary.p99 = percentile(values, 0.99);
    summary.max = values.back();
    return summary;
}

}  // namespace orvessa::bench
