// The bridge executable at the descriptor limit that a systemd user service gets (1,024, soft
// and hard), beside a fake adb whose package listing takes 4 s: 300 listings at once. The
// bridge's own shortage must never reach clients as the state of the world: no
// "adbAvailable":false, no device.detached for the attached remote, no 409 "Selected VQ72 is not
// ready over USB", and /health is answered throughout.
#include "faults/bridge_beside_fake_adb.hpp"
#include "faults/eventually.hpp"
#include "fixtures/process_resources.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>

namespace orvessa::faults::descriptor_pressure {
namespace {

using namespace std::chrono_literals;

constexpr const char* serial = "VQ72SER1";
constexpr const char* device_id = "vq72-usb-VQ72SER1";

TEST(DescriptorPressureOnTheBridge, ThreeHundredSlowListingsAtTheLimitReportNoFalseState) {
    if (!testing::can_make_net_namespaces()) GTEST_SKIP() << "needs root to make network namespaces";
    const std::filesystem::path prlimit = "/usr/bin/prlimit";
    if (!std::filesystem::exists(prlimit)) GTEST_SKIP() << "needs prlimit (util-linux)";
    constexpr std::size_t listings = 300;
    testing::NetNamespace ns;
    testing::FakeAdb adb;
    adb.answer({"version"}, "Android Debug Bridge version 1.0.41\n");
    adb.answer_devices(std::string("List of devices attached\n") + serial +
                       " device usb:1-1 product:vq72 model:VQ72_Remote device:vq72 transport_id:3\n\n");
    adb.answer({.args = {"-s", serial, "shell", "pm", "list", "packages", "-f", "--show-versioncode"},
                .out = "package:/data/app/a/base.apk=com.example.a versionCode:1\n",
                .delay = 4s});
    BridgeBesideFakeAdb copy(adb);
    testing::BridgeProcess bridge{ns, {.args = {"--nofile=1024:1024", copy.binary().string()}, .binary = prlimit}};
    ASSERT_TRUE(bridge.wait_for_output("Orvessa Bridge listening")) << bridge.err();
    const auto token = session_with_selected(ns, device_id, serial);
    ASSERT_FALSE(token.empty());
    EventSubscriber events(ns, token);
    ASSERT_TRUE(events.upgraded());

    // /health twice a second, each answer awaited at most 10 s, for as long as the listings run.
    std::atomic<bool> listing = true;
    std::mutex health_mutex;
    std::map<std::string, std::size_t> health_answers;  // "200 available", "200 unavailable: reason", "503", "none"
    std::thread health_caller([&] {
        while (listing) {
            const auto answer = answer_of(ns, request_text("GET", "/health"), 10s);
            std::string kind = std::to_string(answer.status);
            if (answer.status == 200) {
                const auto record = boost::json::parse(answer.body);
                kind += record.at("adbAvailable").as_bool() ? " available"
                                                            : " unavailable: " + boost::json::serialize(record.at("reason"));
            }
            {
                std::lock_guard lock(health_mutex);
                ++health_answers[answer.status == 0 ? "none" : kind];
            }
            std::this_thread::sleep_for(500ms);
        }
    });

    const std::string target = std::string("/devices/") + device_id + "/packages";
    std::vector<std::unique_ptr<SentRequest>> sent;
    for (std::size_t i = 0; i < listings; ++i) {
        sent.push_back(std::make_unique<SentRequest>(ns, request_text("GET", target, token), 180s));
    }
    std::map<std::string, std::size_t> outcomes;  // status and body
    for (const auto& request : sent) {
        const auto answer = request->answer();
        const bool listed = answer.status == 200 && answer.body.find("com.example.a") != std::string::npos;
        ++outcomes[listed ? "200 listed" : std::to_string(answer.status) + " " + answer.body];
    }
    listing = false;
    health_caller.join();

    std::cout << "[ figures  ] listings:";
    for (const auto& [outcome, count] : outcomes) std::cout << " " << count << " x " << outcome << ";";
    std::cout << "\n[ figures  ] /health:";
    for (const auto& [outcome, count] : health_answers) std::cout << " " << count << " x " << outcome << ";";
    std::cout << "\n[ figures  ] events: " << events.count("device.detached") << " device.detached, "
              << events.count("device.attached") << " device.attached\n";

    EXPECT_EQ(outcomes["409 Selected VQ72 is not ready over USB"], 0u);
    EXPECT_EQ(events.count("device.detached"), 0u);
    EXPECT_EQ(events.count("device.attached"), 0u);
    std::size_t health_total = 0;
    for (const auto& [outcome, count] : health_answers) {
        health_total += count;
        EXPECT_TRUE(outcome == "200 available" || outcome == "503") << count << " x /health " << outcome;
    }
    EXPECT_GT(health_total, 0u);
    // Nothing is left behind once the listings are answered.
    EXPECT_TRUE(eventually([&] { return testing::resources_of(bridge.pid()).children.empty(); }));
    EXPECT_FALSE(bridge.wait_exit(0ms).has_value());
}

}  // namespace
}  // namespace orvessa::faults::descriptor_pressure
