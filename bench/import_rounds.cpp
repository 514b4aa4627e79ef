#include "import_rounds.hpp"

#include "summary.hpp"

#include <chrono>
#include <cstdio>
#include <vector>

namespace orvessa::bench {
namespace {

using Clock = std::chrono::steady_clock;

double timed_ms(const std::function<void()>& work) {
    const auto started = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

}  // namespace

void import_rounds(const std::string& name, int rounds, double goal, const std::function<void()>& import,
                   const std::function<void()>& replay) {
    import();
    replay();
    std::vector<double> imports, replays, ratios;
    for (int round = 0; round < rounds; ++round) {
        imports.push_back(timed_ms(import));
        replays.push_back(timed_ms(replay));
        ratios.push_back(imports.back() / replays.back());
    }
    const auto i = summarize(imports);
    const auto r = summarize(replays);
    const auto q = summarize(ratios);
    std::printf("   import  mean %8.2f ms  p50 %8.2f ms  min %8.2f ms  max %8.2f ms\n", i.mean, i.p50, i.min, i.max);
    std::printf("   replay  mean %8.2f ms  p50 %8.2f ms  min %8.2f ms  max %8.2f ms\n", r.mean, r.p50, r.min, r.max);
    std::printf("   ratio import/replay, median of %d rounds: %.2fx (min %.2fx, max %.2fx), goal <= %.1fx: %s\n",
                rounds, q.p50, q.min, q.max, goal, q.p50 <= goal ? "met" : "MISSED");
    const char* n = name.c_str();
    std::printf("figure %s_import_p50_ms %.3f\nfigure %s_replay_p50_ms %.3f\nfigure %s_import_ratio %.4f\n", n, i.p50,
                n, r.p50, n, q.p50);
}

}  // namespace orvessa::bench
