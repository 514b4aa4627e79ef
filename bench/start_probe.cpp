// Start-up time and idle memory of the bridge binary.
//
//   start_probe BRIDGE_PATH ADB_PATH [STARTS] [IDLE_SECONDS]
//
// Starts the bridge STARTS times, one after the other, with this process's environment, and
// takes the time from just before posix_spawn to the moment the listening banner has arrived
// on its standard output; each instance is killed (SIGKILL) and reaped before the next starts.
// The same clock is run over `adb version` up to its first line, as the floor of starting a
// dynamically linked C++ program here. Then one more bridge is left idle (no requests) for
// IDLE_SECONDS and its memory is read from /proc. Prints "figure NAME VALUE" lines.

#include "child.hpp"
#include "summary.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const std::string banner = "Orvessa Bridge listening on http://127.0.0.1:38950";

double time_to_text(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::string& text, orvessa::bench::Child* keep = nullptr) {
    const auto start = Clock::now();
    auto child = orvessa::bench::spawn_child(argv, env);
    std::string seen;
    const bool arrived = orvessa::bench::wait_for_text(child, text, seen, std::chrono::seconds(10));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!arrived) {
        orvessa::bench::kill_child(child);
        throw std::runtime_error(argv[0] + " never wrote \"" + text + "\"; output: " + seen);
    }
    if (keep != nullptr) {
        *keep = child;
    } else {
        orvessa::bench::kill_child(child);
    }
    return ms;
}

// The "Name: value" fields of a /proc status-like file.
std::map<std::string, std::string> proc_fields(const std::string& path) {
    std::map<std::string, std::string> fields;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        auto value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        fields[line.substr(0, colon)] = value;
    }
    return fields;
}

// "1234 kB" -> 1234
long kib(const std::string& value) { return value.empty() ? -1 : std::stol(value); }

}  // namespace

int main(int argc, char** argv) try {
    if (argc < 3) {
        std::fprintf(stderr, "usage: start_probe BRIDGE_PATH ADB_PATH [STARTS] [IDLE_SECONDS]\n");
        return 2;
    }
    const std::string bridge = argv[1];
    const std::string adb = argv[2];
    const int starts = argc > 3 ? std::stoi(argv[3]) : 20;
    const int idle_seconds = argc > 4 ? std::stoi(argv[4]) : 3;
    const auto env = orvessa::bench::own_environment();
    const auto adb_env = orvessa::bench::adb_environment();

    std::vector<double> bridge_ms;
    std::vector<double> adb_ms;
    for (int i = 0; i < starts; ++i) {
        bridge_ms.push_back(time_to_text({bridge}, env, banner));
        adb_ms.push_back(time_to_text({adb, "version"}, adb_env, "Android Debug Bridge version"));
    }
    const auto b = orvessa::bench::summarize(bridge_ms);
    const auto a = orvessa::bench::summarize(adb_ms);
    std::printf("start to banner        n=%zu  median %.2f ms  min %.2f  max %.2f\n", b.count, b.p50, b.min, b.max);
    std::printf("adb version 1st line   n=%zu  median %.2f ms  min %.2f  max %.2f\n", a.count, a.p50, a.min, a.max);

    orvessa::bench::Child idle;
    time_to_text({bridge}, env, banner, &idle);
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    const auto proc = "/proc/" + std::to_string(idle.pid);
    auto status = proc_fields(proc + "/status");
    auto rollup = proc_fields(proc + "/smaps_rollup");
    orvessa::bench::kill_child(idle);
    const long rss = kib(status["VmRSS"]);
    if (rss < 0) throw std::runtime_error("no VmRSS in " + proc + "/status");
    std::printf("idle after %d s         VmRSS %ld KiB (%.2f MiB): anon %ld KiB, file %ld KiB; VmHWM %ld KiB; "
                "threads %s\n",
                idle_seconds, rss, rss / 1024.0, kib(status["RssAnon"]), kib(status["RssFile"]),
                kib(status["VmHWM"]), status["Threads"].c_str());
    std::printf("                        Pss %ld KiB, Private_Dirty %ld KiB, Shared_Clean %ld KiB\n",
                kib(rollup["Pss"]), kib(rollup["Private_Dirty"]), kib(rollup["Shared_Clean"]));

    std::printf("figure start_median_ms %.3f\nfigure start_min_ms %.3f\nfigure start_max_ms %.3f\n", b.p50, b.min,
                b.max);
    std::printf("figure adb_start_median_ms %.3f\n", a.p50);
    std::printf("figure idle_rss_kib %ld\nfigure idle_rss_anon_kib %ld\nfigure idle_rss_file_kib %ld\n", rss,
                kib(status["RssAnon"]), kib(status["RssFile"]));
    std::printf("figure idle_threads %s\n", status["Threads"].c_str());
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "start_probe: %s\n", e.what());
    return 1;
}
