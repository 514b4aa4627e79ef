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

// Times `import` beside two raw replays of its calls against a controller that takes its time
// per call: `sequential` sends them one after another, `side_by_side` with as many in flight as
// the import may have. Each runs `rounds` times in turn (import first), without untimed runs
// (the calls are slow, not the code). Prints the median wall times and the ratios of the import
// to each replay; `goal_ms` is the import time aimed at, printed with "met" or "MISSED" (0:
// none). `name` prefixes the "figure NAME VALUE" lines (times in ms).
void paced_rounds(const std::string& name, int rounds, double goal_ms, const std::function<void()>& import,
                  const std::function<void()>& sequential, const std::function<void()>& side_by_side);

}  // namespace orvessa::bench
