#pragma once

#include <cstddef>
#include <vector>

namespace orvessa::bench {

// Figures of one series of timings (any unit; the caller's).
struct Summary {
    std::size_t count = 0;
    double mean = 0;
    double min = 0;
    double p50 = 0;
    double p99 = 0;
    double max = 0;
};

// Summarises `values` (nearest-rank percentiles); all zero for an empty series.
Summary summarize(std::vector<double> values);

}  // namespace orvessa::bench
