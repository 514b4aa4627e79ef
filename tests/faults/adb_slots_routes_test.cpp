// A bridge whose adb slots are all taken, by runs that hang: the routes that need adb answer
// that the bridge is busy, within their own time-outs, instead of reporting adb missing or the
// remote gone, and no event is published.
#include "faults/limited_adb.hpp"
#include "faults/page_origin.hpp"
#include "fixtures/fake_adb.hpp"
#include "fixtures/server_harness.hpp"
#include "adb_runtime/adb_child_slots.hpp"
#include "adb_runtime/adb_invocations.hpp"
#include "adb_runtime/run_adb.hpp"
#include "server/build_router.hpp"
#include "support/bridge_busy.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace orvessa::faults::adb_slots_taken {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace std::chrono_literals;

constexpr const char* serial = "VQ72SER1";
// Ends in the serial above, so the two change together. The session selects this pair, and the
// firmware route's path carries the id.
constexpr const char* device_id = "vq72-usb-VQ72SER1";

// Compares whole argument lists, so a run with one extra or missing argument is not counted.
std::size_t runs_of(const testing::FakeAdb& adb, const std::vector<std::string>& args) {
    const auto runs = adb.invocations();
    return static_cast<std::size_t>(std::ranges::count(runs, args, &testing::Invocation::args));
}

TEST(AdbSlotsTaken, RoutesAnswerTheBridgeIsBusyAndPublishNothing) {
    testing::FakeAdb adb;
    adb.answer_devices(std::string("List of devices attached\n") + serial +
                       " device usb:1-1 product:vq72 model:VQ72_Remote device:vq72 transport_id:3\n");
    adb.answer({"version"}, "Android Debug Bridge version 1.0.41\n");
    const std::vector<std::string> firmware{"-s", serial, "shell", "getprop", "ro.build.display.id"};
    // With a good answer ready, a firmware run that did get a slot would not look like a shortage.
    adb.answer(firmware, "VQ72-4.2.0\n");
    // Every slot's run hangs far past the waits below.
    adb.answer({.args = {"hang"}, .prefix = true, .delay = 600s});

    // The 1 s limits keep the version and devices waits short. Even the 60 s shell limit stays far
    // below the 600 s hang, so no slot comes free while a route waits.
    server::BridgeState state(limited(adb, {.version_timeout = 1s, .devices_timeout = 1s, .shell_timeout = 60s}),
                              security::OriginPolicy::from_values(std::nullopt, std::nullopt));
    testing::ServerHarness server(server::build_router_with_state(state));
    const std::string token = state.sessions.issue_token()->token;
    const testing::HeaderList session{{"Origin", origin}, {"Authorization", "Bearer " + token}};
    // Listing and selection have to come before the slots are taken, because the listing needs a
    // run of its own.
    ASSERT_EQ(server.request(http::verb::get, "/devices", session).status, 200u);
    ASSERT_TRUE(state.sessions.select_device(device_id, serial));
    // Subscribed after the listing and the selection, so that the check at the end is about the
    // time without slots.
    auto events = state.device_monitor.subscribe();

    // A copy of the bridge's runtime shares its slots; runs through it that hang take them all,
    // in both lanes, until the io_context is stopped.
    auto holder = state.adb_runtime;
    asio::io_context holders;
    const auto hold = [&](adb_runtime::AdbLane lane, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            // The number gives each run its own arguments; the fake matches on the prefix, so all
            // of them hang. The time-out equals the fake's delay, so neither ends a run during the
            // checks.
            adb_runtime::AdbRun hang{.args = {"hang", std::to_string(i)}, .timeout = 600s, .output_limit = 1024,
                                     .messages = {"", "", ""}, .lane = lane};
            asio::co_spawn(holders, adb_runtime::run_adb(holder, std::move(hang)), [](std::exception_ptr, auto) {});
        }
    };
    // The device lane is filled to its own cap and the other lane takes the remainder, so the two
    // counts add up to max_adb_children.
    hold(adb_runtime::AdbLane::device_command, adb_runtime::max_adb_device_commands);
    hold(adb_runtime::AdbLane::adb_server, adb_runtime::max_adb_children - adb_runtime::max_adb_device_commands);
    // Started after the spawns, since run() returns at once when the io_context has no work.
    std::thread holding([&] { holders.run(); });
    // Looks at the first argument only, which leaves out the listing made earlier.
    const auto hanging = [&] {
        const auto runs = adb.invocations();
        return static_cast<std::size_t>(std::ranges::count_if(
            runs, [](const testing::Invocation& run) { return !run.args.empty() && run.args[0] == "hang"; }));
    };
    // Spawning does not mean started: the routes may be asked only once the fake has recorded
    // every hanging run.
    for (const auto until = std::chrono::steady_clock::now() + 60s;
         hanging() < adb_runtime::max_adb_children && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(hanging(), adb_runtime::max_adb_children) << "the slots were not all taken";

    const auto busy_status = support::bridge_busy_status;
    const std::string busy(support::bridge_busy_message);
    const auto health = server.request(http::verb::get, "/health");
    EXPECT_EQ(health.status, busy_status);
    EXPECT_EQ(health.body, busy);
    const auto devices = server.request(http::verb::get, "/devices", session);
    EXPECT_EQ(devices.status, busy_status);
    EXPECT_EQ(devices.body, busy);
    const auto build = server.request(http::verb::get, std::string("/devices/") + device_id + "/firmware", session);
    EXPECT_EQ(build.status, busy_status) << build.body;
    EXPECT_EQ(build.body, busy);
    // These counts cover the whole test, so zero means that neither command ever started. The
    // devices command is not checked this way because the first listing ran it.
    EXPECT_EQ(runs_of(adb, {"version"}), 0u);
    EXPECT_EQ(runs_of(adb, firmware), 0u);
    EXPECT_FALSE(events.try_receive()) << "the shortage was published as a device change";

    // Stopping comes first: join() alone would wait for the hanging runs to end.
    holders.stop();
    holding.join();
}

}  // namespace
}  // namespace orvessa::faults::adb_slots_taken
