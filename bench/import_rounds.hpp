#pragma once

#include <functional>
#include <string>

namespace orvessa::bench {

// Times `import` and `replay` in alternating rounds (import first in each), after one
// untimed run of each, and prints the figures of both sides and the median of the per-round
// ratios import/replay, each round's ratio coming from two runs a moment apart so that slow
// drifts of the machine's load cancel out. `name` prefixes the "figure NAME VALUE" lines
// (times in ms), with the CPU time that the calling thread, which runs both clients, spent on
// each side; `goal` is the ratio aimed at, printed with "met" or "MISSED".
void import_rounds(const std::string& name, int rounds, double goal, const std::function<void()>& import,
                   const std::function<void()>& replay);

}  // namespace orvessa::bench
