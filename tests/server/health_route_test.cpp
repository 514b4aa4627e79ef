// GET /health over a loopback server, with the pinned adb in the states a user's machine can be in.
#include "fixtures/fake_adb.hpp"
#include "fixtures/server_harness.hpp"
#include "server/build_router.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

namespace orvessa::server {
namespace {

using orvessa::testing::FakeAdb;
using orvessa::testing::ServerHarness;
using verb = http::verb;

std::shared_ptr<const Router> router_for(adb_runtime::AdbRuntime runtime) {
    return build_router_with_state(
        BridgeState{std::move(runtime), security::OriginPolicy::from_values(std::nullopt, std::nullopt)});
}

// The record up to the LAN prefix, which depends on the machine the test runs on.
std::string without_lan_prefix(std::string body) {
    // The searched text is 20 characters long, counting the leading comma and the opening quote of
    // the value. A body where the member is absent or null has no such text and comes back
    // unchanged.
    const auto start = body.find(R"(,"lanSubnetPrefix":")");
    if (start == std::string::npos) return body;
    // The search starts at the first character of the value and finds its closing quote. With
    // 192.168.1 the erased span is 20 + 9 + 1 = 30 characters, which leaves the members on either
    // side correctly joined.
    const auto end = body.find('"', start + 20);
    return body.erase(start, end + 1 - start);
}

TEST(HealthRoute, ReportsTheVersionLineOfThePinnedAdb) {
    FakeAdb adb;
    // The wanted line is neither the first nor the last, and it carries blanks on both sides and a
    // carriage return. Taking the first line or the raw line would therefore fail the exact
    // comparison below.
    adb.answer({"version"}, "adb: warning: old server\n  Android Debug Bridge version 1.0.41  \r\nVersion 35.0.2\n");
    ServerHarness server{router_for(adb.runtime())};
    const auto reply = server.request(verb::get, "/health", {{"Origin", "http://127.0.0.1:8081"}});
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_EQ(reply.header("access-control-allow-origin"), "http://127.0.0.1:8081");
    EXPECT_EQ(without_lan_prefix(reply.body),
              R"({"bridgeInstalled":true,"bridgeRunning":true,"adbAvailable":true,"version":"0.2.1",)"
              R"("platform":"macos","adbVersion":"Android Debug Bridge version 1.0.41",)"
              R"("adbRuntime":{"pinned":true,"adbAvailable":true,)"
              R"("adbVersion":"Android Debug Bridge version 1.0.41","reason":null}})");
}

// One way to spoil the runtime directory. The reason is held as a prefix because two of the
// messages go on with details after the colon.
struct BrokenPin {
    const char* name;
    const char* manifest;  // null: no manifest at all
    bool adb_present;
    const char* reason_prefix;
};

class BrokenPinTest : public ::testing::TestWithParam<BrokenPin> {};

TEST_P(BrokenPinTest, AnswersOkWithTheReason) {
    const auto& c = GetParam();
    FakeAdb adb;
    if (c.manifest == nullptr) {
        std::filesystem::remove(adb.root() / "manifest.json");
    } else {
        // The temporary stream is closed at the end of this statement, so the manifest is complete
        // on disk before the server starts.
        std::ofstream(adb.root() / "manifest.json") << c.manifest;
    }
    if (!c.adb_present) std::filesystem::remove(adb.adb_path());
    ServerHarness server{router_for(adb.runtime())};
    const auto reply = server.request(verb::get, "/health");
    EXPECT_EQ(reply.status, 200u);
    const auto body = without_lan_prefix(reply.body);
    const std::string head =
        R"({"bridgeInstalled":true,"bridgeRunning":true,"adbAvailable":false,"version":"0.2.1","platform":"macos","reason":")";
    ASSERT_TRUE(body.starts_with(head + c.reason_prefix)) << body;
    // The opening quote of a value is part of the searched text, so the null adbVersion inside
    // adbRuntime does not match. Only a version reported as a string would.
    EXPECT_EQ(body.find(R"(,"adbVersion":")"), std::string::npos) << body;
    EXPECT_NE(body.find(R"("adbRuntime":{"pinned":true,"adbAvailable":false,"adbVersion":null,"reason":")" +
                        std::string(c.reason_prefix)),
              std::string::npos)
        << body;
    // A refused pin must stop the route before it starts adb, even in the rows where the binary is
    // present.
    EXPECT_TRUE(adb.invocations().empty());
}

// EscapingManifest begins with the right directory, yet its two parent steps lead above the root,
// so comparing only the start of the text would let it pass.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenPinTest,
    ::testing::Values(BrokenPin{"AdbMissing", R"({"adbRelativePath":"platform-tools/adb"})", false,
                                "Pinned adb runtime not found"},
                      BrokenPin{"NoManifest", nullptr, true, "Failed to read Platform-Tools manifest: "},
                      BrokenPin{"EscapingManifest", R"({"adbRelativePath":"platform-tools/../../adb"})", true,
                                "Pinned adb path must be relative to bridge/platform-tools"},
                      BrokenPin{"AbsoluteManifest", R"({"adbRelativePath":"/usr/bin/adb"})", true,
                                "Pinned adb path must be relative to bridge/platform-tools"},
                      BrokenPin{"NotJson", R"({"adbRelativePath":)", true, "Invalid Platform-Tools manifest JSON: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HealthRoute, ConcurrentRequestsEachRunTheirOwnProbe) {
    FakeAdb adb;
    // The delay keeps the first probe running while the second request arrives, so a probe shared
    // between them would show up as a count of one.
    adb.answer({.args = {"version"}, .out = "Android Debug Bridge version 1.0.41\n", .delay = std::chrono::milliseconds(300)});
    ServerHarness server{router_for(adb.runtime())};
    auto first = std::async(std::launch::async, [&] { return server.request(verb::get, "/health"); });
    auto second = std::async(std::launch::async, [&] { return server.request(verb::get, "/health"); });
    // Both futures are waited for before the invocations are counted, otherwise the second probe
    // might not be recorded yet.
    EXPECT_EQ(first.get().status, 200u);
    EXPECT_EQ(second.get().status, 200u);
    EXPECT_EQ(adb.invocations().size(), 2u);
}

}  // namespace
}  // namespace orvessa::server
