// The bridge executable with its default limits, beside a pinned adb that hangs in the device
// monitor's first poll: the process keeps serving, cuts the hang at its time-out, reaps the
// child and polls on. Runs in a network namespace of its own, for port 38950.
#include "faults/eventually.hpp"
#include "fixtures/bridge_process.hpp"
#include "fixtures/fake_adb.hpp"
#include "fixtures/http_client.hpp"
#include "fixtures/process_resources.hpp"
#include "fixtures/temporary_directory.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>

namespace orvessa::faults {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::resources_of;

std::size_t device_polls(const testing::FakeAdb& adb) {
    const auto runs = adb.invocations();
    return static_cast<std::size_t>(std::ranges::count_if(
        runs, [](const testing::Invocation& run) { return run.args == std::vector<std::string>{"devices", "-l"}; }));
}

TEST(AdbFaultsInTheBridgeProcess, HangInTheFirstPollIsCutAtTheDefaultTimeOutWhileHealthIsServed) {
    if (!testing::can_make_net_namespaces()) GTEST_SKIP() << "needs root to make network namespaces";
    testing::NetNamespace ns;
    // A copy of the executable with the fake adb as the Platform-Tools beside it.
    testing::FakeAdb adb;
    testing::TemporaryDirectory copy{"orvessa-bridge-copy-"};
    fs::copy_file(testing::bridge_binary(), copy / "orvessa-bridge");
    fs::create_directory_symlink(adb.root(), copy / "platform-tools");
    adb.answer({"version"}, "Android Debug Bridge version 9.9.9\n");
    adb.answer({.args = {"devices", "-l"}, .delay = 60s});

    testing::BridgeProcess bridge{ns, {.binary = copy / "orvessa-bridge"}};
    ASSERT_TRUE(bridge.wait_for_output("Orvessa Bridge listening")) << bridge.err();
    ASSERT_TRUE(eventually([&] { return device_polls(adb) == 1; }));
    const auto hung_at = std::chrono::steady_clock::now();
    adb.answer_devices("List of devices attached\n\n");

    // The health route runs its own adb while the poll's adb still hangs.
    const auto reply = ns.inside([] { return testing::http_request(38950, boost::beast::http::verb::get, "/health"); });
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(boost::json::parse(reply.body).at("adbAvailable"), true) << reply.body;
    const auto hanging = resources_of(bridge.pid());
    EXPECT_EQ(hanging.children.size(), 1u);
    EXPECT_EQ(hanging.zombies, 0u);

    // The hung adb is killed and reaped at the time-out, and polling goes on every 2 seconds.
    ASSERT_TRUE(eventually([&] { return device_polls(adb) >= 3; })) << "the monitor did not poll again";
    std::cout << "[ figures  ] next poll after the hang began: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - hung_at).count()
              << " ms\n";
    EXPECT_TRUE(eventually([&] {
        const auto now = resources_of(bridge.pid());
        return now.children.empty() && now.zombies == 0;
    })) << resources_of(bridge.pid()).children.size() << " children";
    EXPECT_EQ(resources_of(bridge.pid()).threads, hanging.threads);
}

}  // namespace
}  // namespace orvessa::faults
