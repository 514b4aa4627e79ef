// The device monitor and the diagnostics of the bridge executable, beside a fake adb: one
// attach while route refreshes overlap the poll reaches a subscriber once, and a startup
// command that prints without end is cut at its limit, its child killed.
#include "faults/bridge_beside_fake_adb.hpp"
#include "faults/eventually.hpp"
#include "fixtures/process_resources.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>

namespace orvessa::faults::monitor_of_the_bridge {
namespace {

using namespace std::chrono_literals;

constexpr const char* serial = "VQ72SER1";
constexpr const char* device_id = "vq72-usb-VQ72SER1";
const std::string nothing_attached = "List of devices attached\n\n";
const std::string remote_attached = std::string("List of devices attached\n") + serial +
                                    " device usb:1-1 product:vq72 model:VQ72_Remote device:vq72 transport_id:3\n\n";

std::size_t enumerations(const testing::FakeAdb& adb) {
    const auto runs = adb.invocations();
    return static_cast<std::size_t>(std::ranges::count(runs, std::vector<std::string>{"devices", "-l"},
                                                       &testing::Invocation::args));
}

class DeviceMonitorOfTheBridge : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::can_make_net_namespaces()) GTEST_SKIP() << "needs root to make network namespaces";
        ns = std::make_unique<testing::NetNamespace>();
        adb.answer({"version"}, "Android Debug Bridge version 1.0.41\n");
    }
    std::unique_ptr<testing::NetNamespace> ns;
    testing::FakeAdb adb;
};

TEST_F(DeviceMonitorOfTheBridge, OneAttachReachesASubscriberOnceWhileDeviceListsOverlapThePoll) {
    adb.answer({.args = {"devices", "-l"}, .out = nothing_attached, .delay = 300ms});
    BridgeBesideFakeAdb copy(adb);
    testing::BridgeProcess bridge{*ns, {.binary = copy.binary()}};
    ASSERT_TRUE(bridge.wait_for_output("Orvessa Bridge listening")) << bridge.err();
    const auto handshake = answer_of(*ns, request_text("POST", "/session/handshake"));
    ASSERT_EQ(handshake.status, 200u) << handshake.body;
    const std::string token(boost::json::parse(handshake.body).at("token").as_string());
    EventSubscriber events(*ns, token);
    ASSERT_TRUE(events.upgraded());

    // The remote appears; for three poll periods, waves of device lists overlap each other and
    // the poll, every enumeration taking 300 ms.
    const auto before = enumerations(adb);
    adb.answer({.args = {"devices", "-l"}, .out = remote_attached, .delay = 300ms});
    std::size_t answered = 0, lists = 0;
    for (const auto until = std::chrono::steady_clock::now() + 6s; std::chrono::steady_clock::now() < until;) {
        std::vector<std::unique_ptr<SentRequest>> wave;
        for (int i = 0; i < 6; ++i) wave.push_back(std::make_unique<SentRequest>(*ns, request_text("GET", "/devices", token)));
        for (const auto& request : wave) {
            const auto answer = request->answer();
            ++lists;
            answered += answer.status == 200 && answer.body.find("\"state\":\"ready\"") != std::string::npos;
        }
    }
    ASSERT_TRUE(eventually([&] { return events.count("device.attached") >= 1; }));
    std::this_thread::sleep_for(2500ms);  // one more poll, which must publish nothing

    std::cout << "[ figures  ] " << lists << " device lists, " << enumerations(adb) - before
              << " enumerations, events: " << events.texts().size() << "\n";
    EXPECT_EQ(answered, lists) << "a device list that began after the attach did not show the remote";
    EXPECT_EQ(events.count("device.attached"), 1u);
    EXPECT_EQ(events.count("device.detached"), 0u);
    EXPECT_EQ(events.count("device.stateChanged"), 0u);
}

TEST_F(DeviceMonitorOfTheBridge, StartupCommandThatPrintsSixtyFourMebibytesIsCutAtItsLimit) {
    adb.answer_devices(remote_attached);
    // 64 MiB of log lines, written as fast as the pipe takes them.
    const std::string line(1023, 'x');
    adb.answer({.args = {"-s", serial, "shell", "logcat", "-b", "all", "-d", "-t", "1200", "-v", "threadtime"},
                .out = line + "\n",
                .repeat = 64 * 1024});
    BridgeBesideFakeAdb copy(adb);
    testing::BridgeProcess bridge{*ns, {.binary = copy.binary()}};
    ASSERT_TRUE(bridge.wait_for_output("Orvessa Bridge listening")) << bridge.err();
    const auto token = session_with_selected(*ns, device_id, serial);
    ASSERT_FALSE(token.empty());
    // Warmed up: one small answer of every kind on the way.
    ASSERT_EQ(answer_of(*ns, request_text("GET", "/devices", token)).status, 200u);
    const auto peak_before = peak_resident_kib(bridge.pid());

    const auto answer = answer_of(*ns, request_text("GET", std::string("/devices/") + device_id + "/startup/logs", token));
    const auto peak_after = peak_resident_kib(bridge.pid());
    std::cout << "[ figures  ] peak resident before " << peak_before << " KiB, after the 64 MiB diagnostic "
              << peak_after << " KiB\n";
    EXPECT_EQ(answer.status, 502u);
    EXPECT_EQ(answer.body, R"({"message":"Startup diagnostic output exceeded its size limit"})");
    // The limit is 2 MiB; reading it, the bridge holds the output once and a chunk of the pipe.
    EXPECT_LT(peak_after - peak_before, 16u * 1024) << "the bridge held far more than the limit";
    EXPECT_TRUE(eventually([&] {
        const auto now = testing::resources_of(bridge.pid());
        return now.children.empty() && now.zombies == 0;
    })) << "the adb child outlived the answer";
}

}  // namespace
}  // namespace orvessa::faults::monitor_of_the_bridge
