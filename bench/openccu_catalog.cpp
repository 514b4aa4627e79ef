// Two OpenCCU imports at the catalog's size limits against fake centrals on private addresses
// in a network namespace of their own, each beside a raw client that replays the very same
// JSON-RPC 1.1 request bodies, with the same headers, on one kept-alive connection, without
// checking or building anything:
//   discovery  no selection; the "Interface.listDevices" answers come close to the 4 MiB
//              answer limit, so the read is dominated by moving and parsing big answers;
//   selection  128 chosen devices of 32 channels each, one VALUES description read per
//              channel, so the read is dominated by the round trips of small calls.
//
//   openccu_catalog [ROUNDS] [SHARE] [LATENCY_MS WORKERS [GOAL_MS]]
//
// With LATENCY_MS, only the selection is read, from a central that answers each call
// LATENCY_MS after one of its WORKERS took it up, and the import is timed beside a raw replay
// one call after another and one with as many calls in flight as the import may have; GOAL_MS
// is the import time aimed at.
//
// SHARE (0 < SHARE <= 1, default 1) scales both centrals, for the curves of import time over
// system size: each discovery listing is filled to that share of its budget, and the selection
// central has that share of the 128 chosen devices.
//
// The fake centrals send the same finished answers to both sides, so each ratio
// import/replay is what the bridge adds on top of the round trips: its HTTP client, parsing
// and checking every answer, the catalog rules and writing the catalog. Needs root. A target
// of the CMake build (bench/CMakeLists.txt); run by openccu_catalog.sh. Prints one
// "figure NAME VALUE" line per result (times in ms).

#include "fixtures/fake_openccu.hpp"
#include "fixtures/net_namespace.hpp"
#include "fixtures/run_coroutine.hpp"
#include "import_once.hpp"
#include "import_rounds.hpp"
#include "openccu/central.hpp"
#include "raw_replay.hpp"
#include "rpc_server.hpp"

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

constexpr unsigned short port = 80;

// The text of the central's answer to a "result", as the fake sends it.
std::size_t answer_bytes(const json::array& result) {
    return json::serialize(json::object{{"id", 999999}, {"version", "1.1"}, {"error", nullptr}, {"result", result}})
        .size();
}

// Two radio interfaces, each listing devices of 16 channels until one more device would take
// its "Interface.listDevices" answer past `share` of 4 MiB less 16 KiB, and 100 programs.
testing::FakeOpenccu discovery_central(double share) {
    testing::FakeOpenccu fake;
    const auto budget = static_cast<std::size_t>(static_cast<double>(openccu::max_answer_bytes - 16 * 1024) * share);
    int serial = 0;
    for (const std::string interface : {"BidCos-RF", "HmIP-RF"}) {
        std::size_t bytes = 0;
        while (true) {
            const std::string address = "NEQ" + std::to_string(1000000 + serial++);
            fake.device(interface, address, "HmIP-BSM", 16, "Switch " + address);
            auto& rows = fake.devices[interface];
            std::size_t added = 0;
            for (std::size_t i = rows.size() - 17; i < rows.size(); ++i) added += json::serialize(rows[i]).size() + 1;
            if (bytes + added > budget) {
                rows.erase(rows.end() - 17, rows.end());
                fake.all_detail.pop_back();
                break;
            }
            bytes += added;
        }
    }
    for (int p = 0; p < 100; ++p) fake.program(json::value(1000 + p), json::value("Program " + std::to_string(p)));
    return fake;
}

// `devices` devices of 32 channels on one interface, every channel with a VALUES paramset of
// four parameters, and a few devices on a second interface that a selection of the first skips.
testing::FakeOpenccu selection_central(int devices) {
    testing::FakeOpenccu fake;
    for (int d = 0; d < devices; ++d) {
        const std::string address = "000A1" + std::to_string(100000000 + d);
        fake.device("HmIP-RF", address, "HmIP-MOD-OC8", 32, "Module " + std::to_string(d));
        for (int c = 0; c < 32; ++c) {
            json::array parameters;
            for (const char* id : {"STATE", "LEVEL", "ON_TIME", "WORKING"}) {
                parameters.push_back(json::object{{"ID", id},          {"TYPE", "FLOAT"}, {"UNIT", "%"},
                                                  {"DEFAULT", 0.0},    {"MIN", 0.0},      {"MAX", 1.0},
                                                  {"OPERATIONS", 7},   {"FLAGS", 1},      {"TAB_ORDER", c},
                                                  {"CONTROL", "NONE"}});
            }
            fake.values_descriptions[address + ":" + std::to_string(c)] = std::move(parameters);
        }
    }
    for (int d = 0; d < 8; ++d) fake.device("BidCos-RF", "LEQ" + std::to_string(1000000 + d), "HM-LC-Sw1-FM", 2);
    for (int p = 0; p < 100; ++p) fake.program(json::value(1000 + p), json::value("Program " + std::to_string(p)));
    return fake;
}

openccu::Selection all_of(const testing::FakeOpenccu& fake, const std::string& interface) {
    openccu::Selection selection;
    for (const auto& row : fake.devices.at(interface)) {
        if (row.at("PARENTADDRESS").as_string().empty()) {
            selection.devices.push_back({interface, std::string(row.at("ADDRESS").as_string())});
        }
    }
    for (int p = 0; p < 10; ++p) selection.program_ids.push_back(std::to_string(1000 + p * 7));
    return selection;
}

// One central behind its server, its import and the raw replay of that import's requests.
struct Bench {
    Bench(const testing::NetNamespace& ns, testing::FakeOpenccu central, const std::string& address,
          std::optional<openccu::Selection> selection, bench::RpcServer::Pace pace = {})
        : ns(ns),
          model(std::move(central)),
          server(ns.inside([&] {
              return std::make_unique<bench::RpcServer>(
                  [this](const std::string& body) {
                      model.requests.clear();
                      return json::serialize(model.answer(body));
                  },
                  address, port, pace);
          })),
          request{address, port, model.username, model.password, std::move(selection)},
          raw{address, port, address + ":" + std::to_string(port), "/api/homematic.cgi",
              {{"Content-Type", "application/json"}}, openccu::max_answer_bytes} {}

    void import() {
        catalog_bytes = bench::import_once(ns, [this] { return openccu::read(request); });
    }

    void replay() {
        ns.inside([&] { testing::run_coroutine([&] { return bench::replay(raw, bodies); }); });
    }

    // `goal`: the ratio import/replay aimed at.
    void run(const std::string& name, const std::string& what, int rounds, double goal) {
        server->record(true);
        import();
        server->record(false);
        bodies = server->recorded();
        std::printf("\n== OpenCCU %s: %s\n", name.c_str(), what.c_str());
        std::printf("   %zu calls per import, largest answer %zu bytes (limit %zu), catalog %zu bytes\n",
                    bodies.size(), server->largest_answer(), openccu::max_answer_bytes, catalog_bytes);
        bench::import_rounds("openccu_" + name, rounds, goal, [this] { import(); }, [this] { replay(); });
        std::printf("figure openccu_%s_calls %zu\n", name.c_str(), bodies.size());
    }

    // Against a central that takes its time per call: the import beside the two raw replays.
    void run_paced(const std::string& what, int rounds, double goal_ms) {
        server->record(true);
        import();
        server->record(false);
        bodies = server->recorded();
        std::printf("\n== OpenCCU selection, paced: %s\n", what.c_str());
        std::printf("   %zu calls per import; the import has up to %zu in flight\n", bodies.size(),
                    openccu::calls_in_flight);
        const auto sequential = [this] {
            ns.inside([&] {
                testing::run_coroutine([&] { return bench::replay(raw, bodies); }, std::chrono::seconds(600));
            });
        };
        const auto side_by_side = [this] {
            ns.inside([&] {
                testing::run_coroutine(
                    [&] { return bench::replay_side_by_side(raw, bodies, openccu::calls_in_flight); },
                    std::chrono::seconds(600));
            });
        };
        bench::paced_rounds("openccu_paced", rounds, goal_ms, [this] { import(); }, sequential, side_by_side);
    }

    const testing::NetNamespace& ns;
    testing::FakeOpenccu model;
    std::unique_ptr<bench::RpcServer> server;
    openccu::Request request;
    bench::Replay raw;
    std::vector<std::string> bodies;
    std::size_t catalog_bytes = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    const double share = argc > 2 ? std::atof(argv[2]) : 1.0;
    const double latency_ms = argc > 4 ? std::atof(argv[3]) : 0;
    const int workers = argc > 4 ? std::atoi(argv[4]) : 0;
    const double goal_ms = argc > 5 ? std::atof(argv[5]) : 0;
    if (rounds < 1 || !(share > 0 && share <= 1) || latency_ms < 0 || (latency_ms > 0 && workers < 1)) {
        std::fprintf(stderr, "usage: openccu_catalog [ROUNDS] [SHARE] [LATENCY_MS WORKERS [GOAL_MS]], ROUNDS >= 1, "
                             "0 < SHARE <= 1, WORKERS >= 1\n");
        return 2;
    }
    const int chosen_devices = std::max(1, static_cast<int>(128 * share + 0.5));
    testing::NetNamespace ns;
    ns.add_address("192.168.77.40/24");
    ns.add_address("192.168.77.41/24");
    if (latency_ms > 0) {
        const bench::RpcServer::Pace pace{std::chrono::microseconds(static_cast<long>(latency_ms * 1000)),
                                          static_cast<std::size_t>(workers)};
        auto chosen = selection_central(chosen_devices);
        auto selection = all_of(chosen, "HmIP-RF");
        Bench(ns, std::move(chosen), "192.168.77.41", std::move(selection), pace)
            .run_paced(std::to_string(chosen_devices) + " chosen devices of 32 channels, each call answered after " +
                           std::to_string(latency_ms).substr(0, 4) + " ms, " + std::to_string(workers) +
                           " at once",
                       rounds, goal_ms);
        return 0;
    }

    auto discovery = discovery_central(share);
    std::size_t devices = 0;
    for (const auto& [interface, rows] : discovery.devices) devices += rows.size() / 17;
    const std::size_t detail_bytes = answer_bytes(discovery.all_detail);
    if (detail_bytes > openccu::max_answer_bytes) {
        std::fprintf(stderr, "the device details of the discovery central pass the answer limit\n");
        return 1;
    }
    Bench(ns, std::move(discovery), "192.168.77.40", std::nullopt)
        .run("discovery",
             std::to_string(devices) + " devices of 16 channels on 2 interfaces (" + std::to_string(share).substr(0, 4) +
                 " of the largest listings), no selection; device details " + std::to_string(detail_bytes) + " bytes",
             rounds, 1.5);

    auto chosen = selection_central(chosen_devices);
    auto selection = all_of(chosen, "HmIP-RF");
    Bench(ns, std::move(chosen), "192.168.77.41", std::move(selection))
        .run("selection", std::to_string(chosen_devices) + " chosen devices of 32 channels, 10 chosen programs",
             rounds, 1.3);
    return 0;
}
