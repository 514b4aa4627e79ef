// GET /devices/{id}/packages on 400 packages, 250 of which need a metadata read, against the
// fake adb answering at once; the baseline is the same adb command lines run bare, one after
// another, in the same run. The route runs up to 8 of its dumpsys reads at once, so the ratio
// route/bare tells how much of the one-after-another wait the listing saves; goal: the route
// within 1.0 s.
//   packages_listing [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "adb_runtime/adb_command.hpp"
#include "fixtures/fake_adb.hpp"
#include "fixtures/run_to_end.hpp"
#include "security/origin_policy.hpp"
#include "server/bridge_state.hpp"
#include "package_manager/package_inventory.hpp"
#include "server/packages_routes.hpp"
#include "summary.hpp"
#include "support/child_process_async.hpp"

namespace {

using namespace orvessa;
using Clock = std::chrono::steady_clock;

// The serial appears in the fake's device list, in both scripted shell commands and at the end of
// device_id. These places have to change together, or the fake no longer recognises the command
// lines the route runs.
constexpr const char* serial = "VQ72BENCH";
constexpr const char* device_id = "vq72-usb-VQ72BENCH";

// 1 launcher, 9 other Quillora apps, 240 system apps (each needing dumpsys), 150 user apps.
std::string package_list() {
    // Entries add up as 1 + 9 + 240 + 150 = 400, and the first three groups, 250 in all, are the
    // ones counted as needing a dumpsys read. The printed heading holds these totals as fixed
    // text, so a changed loop bound must be changed there too.
    std::string out = "package:/data/app/~~r==/com.orvessa.remote-1==/base.apk=com.orvessa.remote "
                      "versionCode:300\n";
    for (int i = 0; i < 9; ++i) {
        out += "package:/data/app/e" + std::to_string(i) + "/base.apk=com.orvessa.extra" +
               std::to_string(i) + " versionCode:" + std::to_string(i) + "\n";
    }
    for (int i = 0; i < 240; ++i) {
        out += "package:/system/app/S" + std::to_string(i) + "/S.apk=com.android.sys" +
               std::to_string(i) + " versionCode:34\n";
    }
    // The last entry is org.user.app149, the name route_once looks for in the answer.
    for (int i = 0; i < 150; ++i) {
        out += "package:/data/app/u" + std::to_string(i) + "==/base.apk=org.user.app" +
               std::to_string(i) + " versionCode:" + std::to_string(i) + "\n";
    }
    return out;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Works on its own copy, so the caller's list stays in round order.
double median(std::vector<double> values) { return bench::summarize(std::move(values)).p50; }

}  // namespace

// A failed step throws out of main, which ends the process before the figure lines are printed, so
// a broken run leaves no figures behind.
int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    testing::FakeAdb adb;
    adb.answer_devices(std::string("List of devices attached\n") + serial +
                       " device usb:1-1 product:vq72 model:VQ72_Remote device:vq72\n");
    adb.answer({"-s", serial, "shell", "pm", "list", "packages", "-f", "--show-versioncode"},
               package_list());
    // The argument list stops before the package name, and prefix lets this one answer serve the
    // dumpsys of whichever package is asked for.
    adb.answer({.args = {"-s", serial, "shell", "dumpsys", "package"},
                .prefix = true,
                .out = "    versionCode=300 minSdk=28\n    versionName=3.0.0\n"
                       "    pkgFlags=[ SYSTEM HAS_CODE UPDATED_SYSTEM_APP ]\n"});

    server::BridgeState state{adb.runtime(),
                              security::OriginPolicy::from_values(std::nullopt, std::nullopt)};
    const auto token = state.sessions.issue_token().value().token;
    // The route lists packages of the selected device, so the selection must be in place before
    // the first request.
    if (!state.sessions.select_device(device_id, serial)) throw std::runtime_error("select");
    server::Request http{server::http::verb::get,
                         std::string("/devices/") + device_id + "/packages", 11};
    http.set(server::http::field::host, "127.0.0.1:38950");
    http.set(server::http::field::origin, "http://127.0.0.1:8081");
    http.set(server::http::field::authorization, "Bearer " + token);
    const server::RouteRequest request{http, {}, {device_id}, false};

    // Runs the route once to its end and returns its wall time in seconds; a wrong answer throws
    // instead of yielding a time.
    const auto route_once = [&] {
        const auto start = Clock::now();
        const auto answer = testing::run_to_end(server::packages_route(state, request));
        // The clock is read before the answer is checked, so searching the body is not part of the
        // measured time.
        const double took = seconds_since(start);
        if (answer.response.result_int() != 200 ||
            answer.response.body().find("org.user.app149") == std::string::npos) {
            throw std::runtime_error("the route did not list the packages: " +
                                     answer.response.body().substr(0, 200));
        }
        return took;
    };

    // The command lines one listing runs, recorded by the fake adb, replayed bare.
    route_once();
    // Taken after exactly one listing. Later rounds run more adb commands, and those must not end
    // up in the list to replay.
    const auto invocations = adb.invocations();
    std::vector<support::ChildCommand> commands;
    for (const auto& invocation : invocations) {
        auto command = adb_runtime::adb_command(adb.adb_path());
        command.args = invocation.args;
        commands.push_back(std::move(command));
    }
    // Waits for each child to end before it starts the next, so the result is the sum of the
    // single runs, without overlap.
    const auto bare_once = [&] {
        const auto start = Clock::now();
        for (const auto& command : commands) {
            const auto output = testing::run_to_end(support::run_child_async(command, std::chrono::minutes(1)));
            if (!output || !output->success) throw std::runtime_error("a bare adb run failed");
        }
        return seconds_since(start);
    };

    std::printf("== package listing: 400 packages, %zu adb runs per listing (devices, list, "
                "250 dumpsys, up to %zu at once) against the same runs bare one after another, %d rounds, alternating\n",
                commands.size(), package_manager::metadata_reads_at_once, rounds);
    std::vector<double> route_times, bare_times, ratios;
    // Both sides run in every round, so a slow spell of the machine tends to hit both and not just
    // one.
    for (int round = 1; round <= rounds; ++round) {
        const double route = route_once();
        const double bare = bare_once();
        route_times.push_back(route);
        bare_times.push_back(bare);
        // The ratio is taken per round, so the median ratio need not equal the quotient of the
        // median times. Routes of 1, 2, 3 s against 4, 2, 3 s give ratios 0.25, 1, 1 with middle
        // value 1, while the middle times give 2/3.
        ratios.push_back(route / bare);
        std::printf("   round %d  route %7.3f s  bare adb runs %7.3f s  ratio %.3f\n", round, route,
                    bare, route / bare);
    }
    // The time per adb run is wall time divided by the number of runs: 0.8 s over 252 runs is
    // about 3.17 ms. For the route this is less than one run really takes whenever runs overlap.
    std::printf("   median   route %7.3f s  bare adb runs %7.3f s  ratio %.3f  "
                "(route per adb run %.2f ms, bare %.2f ms)\n",
                median(route_times), median(bare_times), median(ratios),
                median(route_times) * 1000 / commands.size(),
                median(bare_times) * 1000 / commands.size());
    // A missed goal is only printed; the exit status stays 0.
    std::printf("   goal route <= 1.0 s: %s\n", median(route_times) <= 1.0 ? "met" : "MISSED");
    std::printf("figure packages_route_s %.4f\nfigure packages_bare_s %.4f\n"
                "figure packages_ratio %.4f\n",
                median(route_times), median(bare_times), median(ratios));
    return 0;
}
