/*
 * Runs adb commands against a scripted fake adb and checks how many processes exist at once and
 * what a caller is told when its command cannot run. The two lane tests start commands on one
 * io_context and judge them by this process's children, the fake's record of its runs and the
 * completion handlers. Scripted delays keep the slots taken long enough to be observed.
 */
#include "adb_runtime/run_adb.hpp"

#include "adb_runtime/adb_invocations.hpp"
#include "support/bridge_busy.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/fake_adb.hpp"
#include "fixtures/process_resources.hpp"
#include "fixtures/run_to_end.hpp"

namespace orvessa::adb_runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using orvessa::testing::FakeAdb;
using orvessa::testing::resources_of;
using orvessa::testing::run_to_end;

// Device commands that each take `delay`, for serials SER0, SER1, ... in turn.
void answer_slow_shells(FakeAdb& adb, std::size_t count, std::chrono::milliseconds delay) {
    for (std::size_t i = 0; i < count; ++i) {
        adb.answer({.args = {"-s", "SER" + std::to_string(i), "shell", "true"}, .out = "ok\n", .delay = delay});
    }
}

std::size_t runs_for(const FakeAdb& adb, const std::string& serial) {
    const auto runs = adb.invocations();
    // The serial is the second argument, as in -s SER0 shell true. The size is tested first
    // because a bare version run has no second argument to read.
    return static_cast<std::size_t>(std::ranges::count_if(
        runs, [&](const testing::Invocation& run) { return run.args.size() > 1 && run.args[1] == serial; }));
}

TEST(AdbChildCap, DeviceCommandsPastTheCapWaitWhileTheDeviceListAndVersionProbeStillRun) {
    constexpr std::size_t asked = max_adb_device_commands + 6;
    FakeAdb adb;
    adb.answer({"version"}, "Android Debug Bridge version 1.0.41\n");
    answer_slow_shells(adb, asked, 8s);
    const auto runtime = adb.runtime();

    asio::io_context context;
    // Atomic because the handlers count on the worker thread while the test thread polls the
    // value.
    std::atomic<std::size_t> succeeded = 0;
    for (std::size_t i = 0; i < asked; ++i) {
        asio::co_spawn(context, device_shell_output(runtime, "SER" + std::to_string(i), {"true"}),
                       [&](std::exception_ptr failure, auto output) {
                           if (!failure && output && output->success) ++succeeded;
                       });
    }
    std::thread worker([&] { context.run_for(120s); });

    // The first ones fill the lane; the rest wait, and no more children than the cap run.
    std::size_t most = 0;
    for (const auto until = std::chrono::steady_clock::now() + 30s;
         most < max_adb_device_commands && std::chrono::steady_clock::now() < until;) {
        most = std::max(most, resources_of().children.size());
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(most, max_adb_device_commands);
    // The version probe has a lane of its own: it is answered while the device lane is full.
    const auto probe = run_to_end(health(runtime));
    EXPECT_TRUE(probe.adb_available) << probe.reason.value_or("");
    // Counted right after the probe, this shows the device lane was still occupied when the answer
    // came. One less than the cap is accepted, since a command may just have ended.
    EXPECT_GE(resources_of().children.size(), max_adb_device_commands - 1);
    while (succeeded < asked && !context.stopped()) {
        // Sampling continues while waiting commands take over freed slots, so one started too
        // early would raise the peak.
        most = std::max(most, resources_of().children.size());
        std::this_thread::sleep_for(5ms);
    }
    worker.join();
    EXPECT_EQ(succeeded, asked) << "every waiting command ran once a slot was free";
    EXPECT_LE(most, max_adb_device_commands);
    EXPECT_TRUE(resources_of().children.empty());
}

TEST(AdbChildCap, RunWhoseTimeOutExpiresWaitingForASlotIsTheBridgeBeingBusy) {
    FakeAdb adb;
    answer_slow_shells(adb, max_adb_device_commands, 4s);
    // LATE has a quick answer ready, so had it got a slot it would have succeeded; the error can
    // then be put down to the wait.
    adb.answer({"-s", "LATE", "shell", "true"}, "ok\n");
    const auto runtime = adb.runtime();
    // A copy shares the runtime's slots; this one gives up after half a second.
    auto impatient = runtime;
    // Set on the copy alone, so the slot holders keep the original timeout. 500 ms runs out well
    // before the first 4 s command can free a slot.
    impatient.limits.shell_timeout = 500ms;

    asio::io_context context;
    for (std::size_t i = 0; i < max_adb_device_commands; ++i) {
        asio::co_spawn(context, device_shell_output(runtime, "SER" + std::to_string(i), {"true"}),
                       [](std::exception_ptr, auto) {});
    }
    // Empty until the command ends without an exception; the inner expected then holds its output
    // or its error message.
    std::optional<std::expected<AdbCommandOutput, std::string>> late;
    asio::co_spawn(context, device_shell_output(impatient, "LATE", {"true"}),
                   [&](std::exception_ptr failure, auto output) {
                       if (!failure) late = std::move(output);
                   });
    context.run_for(60s);

    ASSERT_TRUE(late);
    ASSERT_FALSE(*late);
    EXPECT_EQ(late->error(), support::bridge_busy_message);
    EXPECT_EQ(runs_for(adb, "LATE"), 0u) << "the run that never got a slot started adb";
    EXPECT_EQ(runs_for(adb, "SER0"), 1u);
    EXPECT_TRUE(resources_of().children.empty());
}

TEST(RunAdb, MissingOrInvalidPinRunsNothingAndSaysSo) {
    FakeAdb adb;
    const AdbRun run{.args = {"version"}, .timeout = 10s, .output_limit = 1024, .messages = {"start: ", "late", "big"}};
    std::filesystem::remove(adb.adb_path());
    EXPECT_EQ(run_to_end(run_adb(adb.runtime(), run)),
              std::unexpected(AdbRunFailure{AdbRunFailure::Kind::unavailable, "Pinned adb runtime not found"}));
    // The adb binary is still gone here, yet the manifest's message is expected: with both
    // missing, the manifest failure is the one reported.
    std::filesystem::remove(adb.root() / "manifest.json");
    const auto unreadable = run_to_end(run_adb(adb.runtime(), run));
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind, AdbRunFailure::Kind::unavailable);
    EXPECT_TRUE(unreadable.error().message.starts_with("Failed to read Platform-Tools manifest: "));
}

}  // namespace
}  // namespace orvessa::adb_runtime
