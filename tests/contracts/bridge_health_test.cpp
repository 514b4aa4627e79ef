/*
 * Checks how a health report is assembled from an adb probe result and how it is written as JSON.
 * Two probe results, one successful and one failed, are passed to BridgeHealth::running, which
 * repeats their values at the top level and keeps the probe result itself as a nested part. The
 * first test reads the members; the second compares the serialised text, where the two levels
 * treat absent values differently.
 */
#include "contracts/bridge_health.hpp"
#include "contracts/json_text.hpp"
#include "contracts/wire_case.hpp"

namespace orvessa::contracts {
namespace {

using testing::WireCase;

const AdbRuntimeHealth probed{.pinned = true,
                              .adb_available = true,
                              .adb_version = "Android Debug Bridge version 1.0.41",
                              .reason = std::nullopt};
// The opposite of probed in its optional members: no version but a reason, so between them each
// optional is seen both set and absent.
const AdbRuntimeHealth missing{
    .pinned = true, .adb_available = false, .adb_version = std::nullopt, .reason = "Pinned adb runtime not found"};

TEST(BridgeHealthWire, RunningCopiesTheAdbPartToTheTopLevel) {
    const auto health = BridgeHealth::running("0.2.1", "macos", missing);
    EXPECT_TRUE(health.bridge_installed);
    EXPECT_TRUE(health.bridge_running);
    EXPECT_FALSE(health.adb_available);
    EXPECT_EQ(health.version, "0.2.1");
    EXPECT_EQ(health.platform, "macos");
    EXPECT_EQ(health.adb_version, std::nullopt);
    EXPECT_EQ(health.reason, "Pinned adb runtime not found");
    EXPECT_EQ(health.lan_subnet_prefix, std::nullopt);
    // The nested part must keep its own copy of the reason as well, since clients can read it at
    // either level.
    EXPECT_EQ(health.adb_runtime.reason, "Pinned adb runtime not found");

    const auto ok = BridgeHealth::running("0.2.1", "macos", probed);
    EXPECT_TRUE(ok.adb_available);
    EXPECT_EQ(ok.adb_version, "Android Debug Bridge version 1.0.41");
    EXPECT_EQ(ok.reason, std::nullopt);
}

// At the top level absent values are left out; inside adbRuntime they are written as null.
TEST(BridgeHealthWire, TopLevelOmitsWhatTheAdbPartWritesAsNull) {
    auto with_prefix = BridgeHealth::running("0.2.1", "macos", probed);
    // running has no argument for the prefix and leaves it empty, so it is set afterwards.
    with_prefix.lan_subnet_prefix = "192.168.1";
    // In the failed case adbVersion is missing at the top but null inside adbRuntime. In the
    // successful case the same holds for reason.
    const WireCase cases[] = {
        {"adb part, probe failed", json_text(missing),
         R"({"pinned":true,"adbAvailable":false,"adbVersion":null,"reason":"Pinned adb runtime not found"})"},
        {"probe failed", json_text(BridgeHealth::running("0.2.1", "macos", missing)),
         R"({"bridgeInstalled":true,"bridgeRunning":true,"adbAvailable":false,"version":"0.2.1",)"
         R"("platform":"macos","reason":"Pinned adb runtime not found","adbRuntime":{"pinned":true,)"
         R"("adbAvailable":false,"adbVersion":null,"reason":"Pinned adb runtime not found"}})"},
        {"probe succeeded, LAN prefix known", json_text(with_prefix),
         R"({"bridgeInstalled":true,"bridgeRunning":true,"adbAvailable":true,"version":"0.2.1",)"
         R"("platform":"macos","adbVersion":"Android Debug Bridge version 1.0.41","lanSubnetPrefix":"192.168.1",)"
         R"("adbRuntime":{"pinned":true,"adbAvailable":true,"adbVersion":"Android Debug Bridge version 1.0.41",)"
         R"("reason":null}})"},
    };
    testing::expect_wire_texts(cases);
}

}  // namespace
}  // namespace orvessa::contracts
