// A full IP-Symcon import at the catalog's size limits against a fake server on a private
// address in a network namespace of its own, beside a raw client that replays the very same
// request bodies, with the same headers, on one kept-alive connection, without checking or
// building anything.
//
//   symcon_scan [ROUNDS] [SHARE] [LATENCY_MS WORKERS [GOAL_MS]]
//
// SHARE (0 < SHARE <= 1, default 1) scales the system: that share of the 512 instances, each
// with its 8 variables and its profile, for the curves of import time over system size.
//
// With LATENCY_MS, the server stands for a controller that answers each call LATENCY_MS after
// one of its WORKERS took it up, and the import is timed beside a raw replay one call after
// another and one with as many calls in flight as the import may have (what users wait for,
// rather than what the bridge adds); GOAL_MS is the import time aimed at.
//
// The fake server sends the same finished answers to both sides, so the ratio import/replay
// is what the bridge adds on top of the round trips: its HTTP client, parsing and checking
// every answer, the object cache, the ancestor walks, the profiles and writing the catalog.
// Needs root. A target of the CMake build (bench/CMakeLists.txt); run by symcon_scan.sh.
// Prints one "figure NAME VALUE" line per result (times in ms).

#include "fixtures/fake_symcon.hpp"
#include "fixtures/net_namespace.hpp"
#include "fixtures/run_coroutine.hpp"
#include "import_once.hpp"
#include "import_rounds.hpp"
#include "raw_replay.hpp"
#include "rpc_server.hpp"
#include "symcon/symcon.hpp"

#include <boost/json/serialize.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace json = boost::json;
using namespace orvessa;

namespace {

// The largest system the scan's limits allow: 512 device instances (the instance list's
// limit) with 8 variables each (4096, the variable list's limit), one profile of 2
// associations per instance (512, the profile cache's limit) on its first variable, all below
// one category, so every ancestor walk reads one level. Every variable written with its
// profile would not fit into the catalog's size limit; short names keep the rest inside it.
testing::FakeSymcon full_server(int instances) {
    testing::FakeSymcon fake;
    fake.category(1, 0);
    for (int i = 0; i < instances; ++i) {
        const int instance = 10000 + i;
        fake.instance(instance, 1, "D" + std::to_string(i), 3);
        for (int v = 0; v < 8; ++v) {
            const int id = 20000 + i * 8 + v;
            auto& variable = fake.variable(id, instance, "V" + std::to_string(v), 1, v * 10, 0, 12345);
            if (v == 0) variable["VariableProfile"] = "P" + std::to_string(i);
        }
        json::array associations;
        for (int a = 0; a < 2; ++a) {
            associations.push_back(json::object{{"Value", a * 25}, {"Name", "L" + std::to_string(a)},
                                                {"Icon", ""}, {"Color", -1}});
        }
        fake.profile("P" + std::to_string(i), 1, std::move(associations));
    }
    return fake;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    const double share = argc > 2 ? std::atof(argv[2]) : 1.0;
    const double latency_ms = argc > 4 ? std::atof(argv[3]) : 0;
    const int workers = argc > 4 ? std::atoi(argv[4]) : 0;
    const double goal_ms = argc > 5 ? std::atof(argv[5]) : 0;
    if (rounds < 1 || !(share > 0 && share <= 1) || latency_ms < 0 || (latency_ms > 0 && workers < 1)) {
        std::fprintf(stderr, "usage: symcon_scan [ROUNDS] [SHARE] [LATENCY_MS WORKERS [GOAL_MS]], ROUNDS >= 1, "
                             "0 < SHARE <= 1, WORKERS >= 1\n");
        return 2;
    }
    const bench::RpcServer::Pace pace{std::chrono::microseconds(static_cast<long>(latency_ms * 1000)),
                                      static_cast<std::size_t>(workers)};
    const int instances = std::max(1, static_cast<int>(512 * share + 0.5));
    testing::NetNamespace ns;
    ns.add_address("192.168.77.30/24");
    testing::FakeSymcon model = full_server(instances);
    auto server = ns.inside([&] {
        return std::make_unique<bench::RpcServer>(
            [&](const std::string& body) {
                model.requests.clear();
                return json::serialize(model.answer(body));
            },
            "192.168.77.30", 3777, pace);
    });
    const symcon::Request request{"192.168.77.30", 3777, "owner@example.com", "secret"};

    std::size_t catalog_bytes = 0;
    const auto import = [&] { catalog_bytes = bench::import_once(ns, [&] { return symcon::read(request); }); };
    // "owner@example.com:secret" in Base64, as the bridge sends it.
    const bench::Replay raw{"192.168.77.30", 3777, "192.168.77.30:3777", "/api/",
                            {{"Content-Type", "application/json"},
                             {"Authorization", "Basic b3duZXJAZXhhbXBsZS5jb206c2VjcmV0"}},
                            symcon::max_answer_bytes};
    std::vector<std::string> bodies;
    const auto replay = [&] {
        ns.inside([&] { testing::run_coroutine([&] { return bench::replay(raw, bodies); }); });
    };

    server->record(true);
    import();
    server->record(false);
    bodies = server->recorded();
    std::printf("   %d instances of 8 variables (%.2f of the largest system), %zu calls per import, largest answer "
                "%zu bytes, catalog %zu bytes\n",
                instances, share, bodies.size(), server->largest_answer(), catalog_bytes);
    if (latency_ms > 0) {
        std::printf("   the server answers each call after %.1f ms, %d calls at once; the import has up to %zu "
                    "in flight\n",
                    latency_ms, workers, symcon::calls_in_flight);
        const auto side_by_side = [&] {
            ns.inside([&] {
                testing::run_coroutine(
                    [&] { return bench::replay_side_by_side(raw, bodies, symcon::calls_in_flight); },
                    std::chrono::seconds(600));
            });
        };
        const auto sequential = [&] {
            ns.inside([&] {
                testing::run_coroutine([&] { return bench::replay(raw, bodies); }, std::chrono::seconds(600));
            });
        };
        bench::paced_rounds("symcon_paced", rounds, goal_ms, import, sequential, side_by_side);
    } else {
        bench::import_rounds("symcon", rounds, 1.2, import, replay);
    }
    std::printf("figure symcon_calls %zu\n", bodies.size());
    return 0;
}
