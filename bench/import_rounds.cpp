#include "import_rounds.hpp"

#include "summary.hpp"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <utility>
#include <vector>

namespace orvessa::bench {
namespace {

using Clock = std::chrono::steady_clock;

// CPU time (user and system) that the calling thread has used so far, in ms.
double thread_cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    // Dividing by a floating 1e3 keeps fractions of a millisecond: 2 s and 500 us become 2000.5.
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The wall time of `work` and the CPU time the calling thread spent on it, in ms. Both sides
// run all of their client work on the calling thread.
std::pair<double, double> timed_ms(const std::function<void()>& work) {
    const double cpu = thread_cpu_ms();
    const auto started = Clock::now();
    work();
    // Braced initializers are evaluated left to right, so the wall clock is read before the second
    // CPU query, whose cost stays out of the wall time.
    return {std::chrono::duration<double, std::milli>(Clock::now() - started).count(), thread_cpu_ms() - cpu};
}

}  // namespace

void import_rounds(const std::string& name, int rounds, double goal, const std::function<void()>& import,
                   const std::function<void()>& replay) {
    import();
    replay();
    std::vector<double> imports, replays, ratios, import_cpu, replay_cpu;
    for (int round = 0; round < rounds; ++round) {
        const auto [import_ms, import_cpu_ms] = timed_ms(import);
        const auto [replay_ms, replay_cpu_ms] = timed_ms(replay);
        imports.push_back(import_ms);
        replays.push_back(replay_ms);
        import_cpu.push_back(import_cpu_ms);
        replay_cpu.push_back(replay_cpu_ms);
        ratios.push_back(import_ms / replay_ms);
    }
    const auto i = summarize(imports);
    const auto r = summarize(replays);
    // The median of ratios can differ from the ratio of medians: imports 10, 20, 30 against
    // replays 10, 5, 20 give 1.5 here, not 2.
    const auto q = summarize(ratios);
    const auto ic = summarize(import_cpu);
    const auto rc = summarize(replay_cpu);
    std::printf("   import  mean %8.2f ms  p50 %8.2f ms  min %8.2f ms  max %8.2f ms  client CPU p50 %8.2f ms\n", i.mean,
                i.p50, i.min, i.max, ic.p50);
    std::printf("   replay  mean %8.2f ms  p50 %8.2f ms  min %8.2f ms  max %8.2f ms  client CPU p50 %8.2f ms\n", r.mean,
                r.p50, r.min, r.max, rc.p50);
    // The verdict compares the unrounded median, so 1.504 against a goal of 1.5 prints as 1.50x
    // and MISSED.
    std::printf("   ratio import/replay, median of %d rounds: %.2fx (min %.2fx, max %.2fx), goal <= %.1fx: %s\n",
                rounds, q.p50, q.min, q.max, goal, q.p50 <= goal ? "met" : "MISSED");
    const char* n = name.c_str();
    std::printf("figure %s_import_p50_ms %.3f\nfigure %s_replay_p50_ms %.3f\nfigure %s_import_ratio %.4f\n", n, i.p50,
                n, r.p50, n, q.p50);
    std::printf("figure %s_import_cpu_p50_ms %.3f\nfigure %s_replay_cpu_p50_ms %.3f\n", n, ic.p50, n, rc.p50);
}

void paced_rounds(const std::string& name, int rounds, double goal_ms, const std::function<void()>& import,
                  const std::function<void()>& sequential, const std::function<void()>& side_by_side) {
    std::vector<double> imports, sequentials, side_by_sides;
    for (int round = 0; round < rounds; ++round) {
        imports.push_back(timed_ms(import).first);
        sequentials.push_back(timed_ms(sequential).first);
        side_by_sides.push_back(timed_ms(side_by_side).first);
    }
    const double i = summarize(imports).p50;
    const double s = summarize(sequentials).p50;
    const double p = summarize(side_by_sides).p50;
    std::printf("   import %10.1f ms   raw replay one after another %10.1f ms   raw replay side by side %10.1f ms"
                "   (median of %d)\n",
                i, s, p, rounds);
    std::printf("   ratio import/one-after-another %.3f   import/side-by-side %.3f", i / s, i / p);
    if (goal_ms > 0) std::printf("   goal import <= %.0f ms: %s", goal_ms, i <= goal_ms ? "met" : "MISSED");
    std::printf("\n");
    const char* n = name.c_str();
    std::printf("figure %s_import_ms %.1f\nfigure %s_sequential_ms %.1f\nfigure %s_side_by_side_ms %.1f\n", n, i, n, s,
                n, p);
}

}  // namespace orvessa::bench
