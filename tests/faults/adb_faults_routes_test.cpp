// The served bridge while its pinned adb is missing, hangs, crashes part-way, prints invalid
// UTF-8 or megabytes: the answers clients get, other requests served meanwhile, and nothing
// (child, zombie, descriptor, thread) left behind once the fault is over.
#include "faults/limited_adb.hpp"
#include "faults/eventually.hpp"
#include "fixtures/fake_adb.hpp"
#include "fixtures/process_resources.hpp"
#include "fixtures/server_harness.hpp"
#include "server/build_router.hpp"
#include "support/runtime.hpp"
#include "support/text.hpp"
#include "faults/page_origin.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvessa::faults {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using testing::FakeAdbAnswer;
using testing::resources_of;
using verb = boost::beast::http::verb;

constexpr const char* serial = "VQ72SER1";
constexpr const char* device_id = "vq72-usb-VQ72SER1";
const std::string remote_listing = std::string("List of devices attached\n") + serial +
                                   " device usb:1-1 product:vq72 model:VQ72_Remote device:vq72 transport_id:3\n";
const std::vector<std::string> list_packages_args{"-s", serial, "shell", "pm", "list", "packages", "-f",
                                                  "--show-versioncode"};

std::string text(const json::value& value) { return value.is_string() ? std::string(value.as_string()) : json::serialize(value); }

class BridgeWithFaultyAdb : public ::testing::Test {
protected:
    BridgeWithFaultyAdb() {
        adb.answer({"version"}, "Android Debug Bridge version 1.0.41\n");
        adb.answer_devices(remote_listing);
        auto handshake = state.sessions.issue_token();
        token = handshake->token;
        // One request per server thread: each sets up its event loop's descriptors, and the
        // blocking pool its threads, on first use. Every test's start counts them.
        for (int i = 0; i < 2; ++i) call(verb::get, "/health");
    }

    // What this process holds once the server has closed the connections of earlier requests.
    static testing::ProcessResources settled() {
        auto last = resources_of();
        for (int i = 0; i < 500; ++i) {
            std::this_thread::sleep_for(20ms);
            auto now = resources_of();
            if (now.open_descriptors == last.open_descriptors && now.children.empty()) return now;
            last = std::move(now);
        }
        return last;
    }

    testing::HttpReply call(verb method, const std::string& target) const {
        return server.request(method, target, {{"Origin", origin}, {"Authorization", "Bearer " + token}});
    }

    static json::value body_of(const testing::HttpReply& reply) {
        EXPECT_TRUE(support::is_valid_utf8(reply.body)) << "the answer is not valid UTF-8";
        return json::parse(reply.body);
    }

    // No adb child is left, reaped or not, and the descriptors are those of the start.
    void expect_nothing_left(const testing::ProcessResources& start) const {
        EXPECT_TRUE(eventually([] { return resources_of().children.empty(); }))
            << resources_of().children.size() << " children, " << resources_of().zombies << " zombies";
        // The server closes its side of a connection shortly after the client did.
        EXPECT_TRUE(eventually([&] { return resources_of().open_descriptors == start.open_descriptors; }))
            << resources_of().open_descriptors << " descriptors, " << start.open_descriptors << " at the start";
        EXPECT_EQ(resources_of().threads, start.threads);
    }

    testing::FakeAdb adb;
    // A hang in `devices -l` lasts long enough for the requests made meanwhile; shell
    // commands are cut short sooner.
    server::BridgeState state{limited(adb, {.version_timeout = 4s, .devices_timeout = 4s, .shell_timeout = 2s}),
                              security::OriginPolicy::from_values(std::nullopt, std::nullopt)};
    std::string token;
    testing::ServerHarness server{server::build_router_with_state(state)};
};

TEST_F(BridgeWithFaultyAdb, MissingAdbIsReportedByHealthAndDevicesWithStatus200) {
    fs::remove(adb.adb_path());
    const auto start = settled();
    const auto runs_before = adb.invocations().size();

    const auto health = call(verb::get, "/health");
    EXPECT_EQ(health.status, 200u);
    const auto record = body_of(health).as_object();
    EXPECT_EQ(record.at("adbAvailable"), false);
    EXPECT_EQ(record.at("reason"), "Pinned adb runtime not found");
    EXPECT_FALSE(record.contains("adbVersion"));

    const auto devices = call(verb::get, "/devices");
    EXPECT_EQ(devices.status, 200u);
    const auto snapshot = body_of(devices).as_object();
    EXPECT_EQ(snapshot.at("state"), "adb-unavailable");
    EXPECT_EQ(snapshot.at("reason"), "Pinned adb runtime not found");
    EXPECT_TRUE(snapshot.at("devices").as_array().empty());

    EXPECT_EQ(adb.invocations().size(), runs_before);
    expect_nothing_left(start);
}

TEST_F(BridgeWithFaultyAdb, HangInTheMonitorsPollHoldsNoOtherRequestAndEndsAtItsTimeOut) {
    auto events = state.device_monitor.subscribe();
    const auto start = settled();
    const auto runs_before = adb.invocations().size();

    // The monitor's first poll finds an adb that hangs in `devices -l`.
    adb.answer({.args = {"devices", "-l"}, .delay = 60s});
    std::optional<support::Runtime> poller(std::in_place, 1);
    state.device_monitor.start_polling(poller->next_context().get_executor(), 100ms);
    ASSERT_TRUE(eventually([&] { return adb.invocations().size() == runs_before + 1; }));

    // adb answers again for every later run, while the monitor's child still hangs.
    adb.answer_devices(remote_listing);
    const auto health = call(verb::get, "/health");
    EXPECT_EQ(health.status, 200u);
    EXPECT_EQ(body_of(health).at("adbAvailable"), true);
    const auto devices = call(verb::get, "/devices");
    EXPECT_EQ(devices.status, 200u);
    EXPECT_EQ(body_of(devices).at("state"), "ready");
    // Both were served by adb runs of their own while the monitor's child still hangs.
    EXPECT_EQ(adb.invocations().size(), runs_before + 3);
    EXPECT_EQ(resources_of().children.size(), 1u);

    // The hung child is killed at its time-out and the monitor polls on. The hung poll's answer
    // is older than the /devices refresh's, which published the attach: it changes nothing,
    // and the polls after it find the remote still attached, so the attach is published once.
    ASSERT_TRUE(eventually([&] { return adb.invocations().size() >= runs_before + 5; }))
        << "the monitor did not poll on after the hang";
    std::vector<std::string> types;
    for (auto event = events.try_receive(); event; event = events.try_receive()) {
        types.emplace_back(std::visit([](const auto& e) { return e.type; }, *event));
    }
    EXPECT_EQ(types, (std::vector<std::string>{"device.attached"}));
    poller.reset();  // and the polling task with it
    expect_nothing_left(start);
}

TEST_F(BridgeWithFaultyAdb, RoutesThatRefreshAnswerAtTheEnumerationTimeOutWhileOthersAreServed) {
    ASSERT_TRUE(state.sessions.select_device(device_id, serial));
    const auto start = settled();
    const auto runs_before = adb.invocations().size();
    adb.answer({.args = {"devices", "-l"}, .delay = 60s});

    // Both refresh the devices and wait for the hung enumeration, each on a thread of its own.
    auto devices = std::async(std::launch::async, [&] { return call(verb::get, "/devices"); });
    auto packages =
        std::async(std::launch::async, [&] { return call(verb::get, std::string("/devices/") + device_id + "/packages"); });
    ASSERT_TRUE(eventually([&] { return adb.invocations().size() == runs_before + 2; }));
    const auto health = call(verb::get, "/health");
    EXPECT_EQ(health.status, 200u);
    EXPECT_EQ(body_of(health).at("adbAvailable"), true);

    const auto listing = devices.get();
    EXPECT_EQ(listing.status, 200u);
    const auto snapshot = body_of(listing);
    EXPECT_EQ(text(snapshot.at("state")), "adb-unavailable");
    EXPECT_EQ(text(snapshot.at("reason")), "Pinned adb device enumeration timed out");
    EXPECT_TRUE(snapshot.at("devices").as_array().empty());
    const auto refused = packages.get();
    EXPECT_EQ(refused.status, 409u);
    EXPECT_EQ(refused.body, "Selected VQ72 is not ready over USB");
    expect_nothing_left(start);
}

struct PackagesCase {
    const char* name;
    FakeAdbAnswer answer;  // to `pm list packages`; its args are filled in
    unsigned status;
    const char* body;  // the whole body when the status is not 200
};

void PrintTo(const PackagesCase& c, std::ostream* os) { *os << c.name; }

class PackageListingFault : public BridgeWithFaultyAdb, public ::testing::WithParamInterface<PackagesCase> {};

TEST_P(PackageListingFault, IsAnsweredWithTheRoutesMessageAndLeavesNothingBehind) {
    const auto& c = GetParam();
    ASSERT_TRUE(state.sessions.select_device(device_id, serial));
    const auto start = settled();
    auto answer = c.answer;
    answer.args = list_packages_args;
    adb.answer(answer);

    const auto reply = call(verb::get, std::string("/devices/") + device_id + "/packages");
    EXPECT_EQ(reply.status, c.status);
    if (c.status != 200) {
        EXPECT_EQ(reply.body, c.body);
    }
    expect_nothing_left(start);

    // The next listing, once adb answers again, is served as usual.
    adb.answer(list_packages_args, "package:/data/app/a/base.apk=com.example.a versionCode:3\n");
    const auto again = call(verb::get, std::string("/devices/") + device_id + "/packages");
    EXPECT_EQ(again.status, 200u);
    EXPECT_EQ(body_of(again).at("packages").as_array().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PackageListingFault,
    ::testing::Values(
        PackagesCase{"crash_mid_output", {.args = {}, .out = partial_packages, .crash_signal = SIGKILL}, 409,
                     "Could not list packages on selected VQ72"},
        PackagesCase{"hang_mid_output", {.args = {}, .out = partial_packages, .delay_after_out = 60s}, 409,
                     "Could not list packages on selected VQ72"},
        PackagesCase{"hang_before_output", {.args = {}, .delay = 60s}, 409, "Could not list packages on selected VQ72"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BridgeWithFaultyAdb, InvalidUtf8ReachesClientsAsReplacementCharacters) {
    ASSERT_TRUE(state.sessions.select_device(device_id, serial));
    adb.answer({"version"}, "Android Debug Bridge version 1.0.\xFF\n");
    adb.answer_devices(std::string("List of devices attached\n") + serial +
                       " device usb:1-1 model:VQ72_Remote device:vq72\xC3\x28\n");
    adb.answer(list_packages_args, "package:/data/app/\xE2\x82/base.apk=com.example.\xF0\x9F\x98 versionCode:1\xFE\n");

    const auto health = body_of(call(verb::get, "/health"));
    EXPECT_EQ(text(health.at("adbVersion")), "Android Debug Bridge version 1.0." + replacement);
    EXPECT_EQ(text(health.at("adbRuntime").at("adbVersion")), "Android Debug Bridge version 1.0." + replacement);

    const auto devices = body_of(call(verb::get, "/devices"));
    EXPECT_EQ(text(devices.at("devices").at(0).at("deviceName")), "vq72" + replacement + "(");

    const auto packages = body_of(call(verb::get, std::string("/devices/") + device_id + "/packages"));
    const auto& listed = packages.at("packages").at(0);
    EXPECT_EQ(text(listed.at("packageName")), "com.example." + replacement);
    EXPECT_EQ(text(listed.at("sourceDir")), "/data/app/" + replacement + "/base.apk");
    EXPECT_EQ(text(listed.at("versionCode")), "1" + replacement);
}

TEST_F(BridgeWithFaultyAdb, EightMegabytesOfPackagesAreListed) {
    ASSERT_TRUE(state.sessions.select_device(device_id, serial));
    const std::string line = "package:/data/app/~~Xy12/com.example.bulk-Ab34/base.apk=com.example.bulk versionCode:7\n";
    const std::size_t lines = 8 * MiB / line.size() + 1;
    adb.answer({.args = list_packages_args, .out = line, .repeat = lines});
    const auto start = settled();
    const auto runs_before = adb.invocations().size();

    const auto reply = call(verb::get, std::string("/devices/") + device_id + "/packages");
    ASSERT_EQ(reply.status, 200u);
    const auto packages = body_of(reply).at("packages").as_array();
    ASSERT_EQ(packages.size(), lines);
    EXPECT_EQ(packages.back().at("packageName"), "com.example.bulk");
    // User-installed apps under /data/app cost no metadata read each.
    EXPECT_EQ(adb.invocations().size(), runs_before + 2);
    expect_nothing_left(start);
}

}  // namespace
}  // namespace orvessa::faults
