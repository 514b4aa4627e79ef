// A pinned adb that is missing, crashes part-way, hangs, prints invalid UTF-8 or megabytes: what
// each ready-made invocation answers, and that no child, zombie or descriptor is left behind.
#include "adb_runtime/adb_invocations.hpp"
#include "device_monitor/device_monitor.hpp"
#include "faults/limited_adb.hpp"
#include "fixtures/fake_adb.hpp"
#include "fixtures/process_resources.hpp"
#include "support/text.hpp"
#include "fixtures/run_to_end.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <future>
#include <iostream>
#include <string>
#include <vector>

namespace orvessa::faults {
namespace {

using orvessa::testing::run_to_end;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using adb_runtime::AdbInvocationLimits;
using adb_runtime::AdbRuntime;
using testing::FakeAdb;
using testing::FakeAdbAnswer;
using testing::resources_of;

// Short enough that a hang costs the test a second and a half, long enough for the fake adb
// (a Python script) to start and answer on a loaded machine.
constexpr AdbInvocationLimits short_limits{
    .version_timeout = 1500ms, .devices_timeout = 1500ms, .shell_timeout = 1500ms, .output_limit = 4 * MiB};
// For the cases of too much output, which end at the output limit: the time limit stays far
// away, so that a slow machine (or a sanitizer build) reading the megabytes meets the limit it
// tests, not the time-out.
constexpr AdbInvocationLimits roomy_limits{
    .version_timeout = 20s, .devices_timeout = 20s, .shell_timeout = 20s, .output_limit = 4 * MiB};

// What one ready-made invocation gave, reduced to what the cases compare.
struct Outcome {
    std::optional<std::string> failure;
    std::string out;       // devices -l: the output; shell: stdout; version: the version line
    bool success = false;  // shell only: adb's exit status was 0

    friend bool operator==(const Outcome&, const Outcome&) = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "{failure=" << o.failure.value_or("none") << ", out(" << o.out.size() << ")=" << o.out.substr(0, 80)
        << ", success=" << o.success << "}";
}

enum class Invocation { version, devices, shell };

const std::vector<std::string> shell_args{"-s", "SER1", "shell", "pm", "uninstall", "com.example.app"};

std::vector<std::string> args_of(Invocation which) {
    switch (which) {
        case Invocation::version: return {"version"};
        case Invocation::devices: return {"devices", "-l"};
        case Invocation::shell: return shell_args;
    }
    return {};
}

Outcome invoke(const AdbRuntime& runtime, Invocation which) {
    switch (which) {
        case Invocation::version: {
            auto record = run_to_end(adb_runtime::health(runtime));
            return {record.reason, record.adb_version.value_or(""), record.adb_available};
        }
        case Invocation::devices: {
            auto output = run_to_end(adb_runtime::devices_long_output(runtime));
            if (!output) return {output.error(), "", false};
            return {std::nullopt, std::move(*output), true};
        }
        case Invocation::shell: {
            auto output = run_to_end(adb_runtime::device_shell_output(runtime, "SER1", {"pm", "uninstall", "com.example.app"}));
            if (!output) return {output.error(), "", false};
            return {std::nullopt, std::move(output->stdout_text), output->success};
        }
    }
    return {};
}

// Runs the invocation on a thread of its own, so that an invocation that never returns fails
// the test after a generous bound instead of blocking the suite.
Outcome invoke_bounded(const AdbRuntime& runtime, Invocation which) {
    auto running = std::async(std::launch::async, [&] { return invoke(runtime, which); });
    if (running.wait_for(30s) != std::future_status::ready) {
        ADD_FAILURE() << "the invocation did not return";
        running.wait();
    }
    return running.get();
}

struct FaultCase {
    const char* name;
    Invocation invocation;
    FakeAdbAnswer answer;  // its args are filled in from the invocation
    Outcome expected;
    AdbInvocationLimits limits = short_limits;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class AdbFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(AdbFault, AnswersItsMessageAndLeavesNothingBehind) {
    const auto& c = GetParam();
    FakeAdb adb;
    auto answer = c.answer;
    answer.args = args_of(c.invocation);
    adb.answer(answer);
    const auto before = resources_of();

    EXPECT_EQ(invoke_bounded(limited(adb, c.limits), c.invocation), c.expected);

    // The child was killed (when it had to be) and reaped before the invocation returned.
    const auto after = resources_of();
    EXPECT_TRUE(after.children.empty()) << after.children.size() << " children, " << after.zombies << " zombies";
    EXPECT_EQ(after.open_descriptors, before.open_descriptors);
    EXPECT_EQ(adb.invocations().size(), 1u);
}

const std::string partial_devices = "List of devices attached\nSER1 device usb:1-1 model:VQ72_Rem";

INSTANTIATE_TEST_SUITE_P(
    Faults, AdbFault,
    ::testing::Values(
        // Hangs: before any output, and after part of it (a wedged adb server).
        FaultCase{"version_hangs", Invocation::version, {.args = {}, .delay = 60s},
                  {"Pinned adb version probe timed out", "", false}},
        FaultCase{"devices_hang", Invocation::devices, {.args = {}, .delay = 60s},
                  {"Pinned adb device enumeration timed out", "", false}},
        FaultCase{"devices_hang_after_part", Invocation::devices,
                  {.args = {}, .out = partial_devices, .delay_after_out = 60s},
                  {"Pinned adb device enumeration timed out", "", false}},
        FaultCase{"shell_hangs_after_part", Invocation::shell,
                  {.args = {}, .out = "Success", .delay_after_out = 60s},
                  {"Pinned adb command timed out", "", false}},
        // Killed by a signal after printing part of its answer.
        FaultCase{"version_crashes", Invocation::version,
                  {.args = {}, .out = "Android Debug Bridge version 1.0.4", .crash_signal = SIGSEGV},
                  {"Pinned adb version probe failed", "", false}},
        FaultCase{"devices_crash", Invocation::devices,
                  {.args = {}, .out = partial_devices, .crash_signal = SIGKILL},
                  {"Pinned adb device enumeration failed", "", false}},
        FaultCase{"shell_crashes", Invocation::shell,
                  {.args = {}, .out = partial_packages, .crash_signal = SIGABRT},
                  {std::nullopt, partial_packages, false}},
        // Invalid UTF-8 comes out as U+FFFD: a stray continuation byte, a cut sequence, an
        // overlong form.
        FaultCase{"version_invalid_utf8", Invocation::version,
                  {.args = {}, .out = "Android Debug Bridge \x80version 1.0.41 \xE2\x82\n"},
                  {std::nullopt, "Android Debug Bridge " + replacement + "version 1.0.41 " + replacement, true}},
        FaultCase{"devices_invalid_utf8", Invocation::devices,
                  {.args = {}, .out = "List of devices attached\nSER1 device usb:1-1 model:VQ72\xC0\xAF\n"},
                  {std::nullopt,
                   "List of devices attached\nSER1 device usb:1-1 model:VQ72" + replacement + replacement + "\n",
                   true}},
        FaultCase{"shell_invalid_utf8", Invocation::shell,
                  {.args = {}, .out = "Failure [\xFF\xFE]\n", .exit_code = 1},
                  {std::nullopt, "Failure [" + replacement + replacement + "]\n", false}},
        // More output than the limit (4 MiB here): the child is stopped while it still prints.
        FaultCase{"version_too_large", Invocation::version, {.args = {}, .out = std::string(MiB, 'v'), .repeat = 5},
                  {"Pinned adb version output was too large", "", false}, roomy_limits},
        FaultCase{"devices_too_large", Invocation::devices,
                  {.args = {}, .out = "SER device usb:1 model:VQ72\n", .repeat = 200000, .delay_after_out = 60s},
                  {"Pinned adb device enumeration output was too large", "", false}, roomy_limits},
        FaultCase{"shell_too_large", Invocation::shell,
                  {.args = {}, .out = std::string(MiB, 'p'), .err = std::string(3 * MiB + 1, 'e')},
                  {"Pinned adb command output was too large", "", false}, roomy_limits}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AdbFaults, MissingAdbRunsNothing) {
    FakeAdb adb;
    fs::remove(adb.adb_path());
    for (auto which : {Invocation::version, Invocation::devices, Invocation::shell}) {
        EXPECT_EQ(invoke(limited(adb, short_limits), which).failure, "Pinned adb runtime not found");
    }
    EXPECT_TRUE(adb.invocations().empty());
    EXPECT_TRUE(resources_of().children.empty());
}

// A listing of `lines` lines of `line` each, followed by one real remote.
std::string with_remote_at_end(const std::string& line, std::size_t lines) {
    std::string text = "List of devices attached\n";
    text.reserve(line.size() * lines + 128);
    for (std::size_t i = 0; i < lines; ++i) text += line;
    return text + "SERLAST device usb:1-9 model:VQ72_Remote device:vq72 transport_id:7\n";
}

TEST(AdbFaults, MegabytesOfDeviceListingAreReadAndParsedInOnePass) {
    struct Case {
        const char* name;
        std::string line;  // repeated to fill 8 MiB
        bool names_remote;
    };
    const Case cases[] = {
        // Lines that are not devices of the bridge (an emulator has no usb: transport).
        {"foreign_lines", "emulator-5554 device product:sdk model:VQ72 device:vq72 transport_id:1\n", false},
        {"many_remotes", "SERX device usb:1-1 model:VQ72_Remote device:vq72 transport_id:3\n", true},
        // One 8 MiB line: a 4 MiB serial, a 4 MiB state, then the fields.
        {"one_long_line", std::string(4 * MiB, 'a') + ' ' + std::string(4 * MiB, 'b') + " usb:1 model:vq72\n", true},
    };
    for (const auto& c : cases) {
        const std::size_t lines = 8 * MiB / c.line.size() + 1;
        SCOPED_TRACE(c.name);
        FakeAdb adb;
        const auto listing = with_remote_at_end(c.line, lines);
        ASSERT_GE(listing.size(), 8 * MiB);
        adb.answer_devices(listing);
        device_monitor::DeviceMonitor monitor(limited(adb, {.devices_timeout = 60s, .output_limit = 64 * MiB}));
        const auto rss_before = resources_of().resident_kib;
        const auto started = std::chrono::steady_clock::now();
        const auto snapshot = run_to_end(monitor.refresh_once(std::nullopt)).value();
        const auto took = std::chrono::steady_clock::now() - started;
        const auto rss_after = resources_of().resident_kib;
        // Reported only: how long a listing of this size takes, and what it held in memory.
        std::cout << "[ figures  ] " << c.name << ": " << listing.size() / 1024 << " KiB listing, "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms, resident +"
                  << (rss_after > rss_before ? rss_after - rss_before : 0) << " KiB\n";

        EXPECT_EQ(snapshot.reason, std::nullopt);
        ASSERT_EQ(snapshot.devices.size(), (c.names_remote ? lines : 0) + 1);
        EXPECT_EQ(snapshot.devices.back().serial, "SERLAST");
        // The listing itself, its decoded copy and the parsed records; nothing that grows with
        // the square of the size.
        EXPECT_LT(rss_after, rss_before + 512 * 1024) << "resident KiB";
        EXPECT_TRUE(resources_of().children.empty());
    }
}

TEST(AdbFaults, MonitorReportsTheHangAndRecoversOnceAdbAnswers) {
    FakeAdb adb;
    device_monitor::DeviceMonitor monitor(limited(adb, short_limits));
    auto events = monitor.subscribe();
    const char* remote = "List of devices attached\nSER1 device usb:1-1 model:VQ72_Remote device:vq72\n";
    adb.answer_devices(remote);
    ASSERT_EQ(run_to_end(monitor.refresh_once(std::nullopt)).value().state, contracts::BridgeDeviceState::ready);

    adb.answer({.args = {"devices", "-l"}, .delay = 60s});
    const auto hung = run_to_end(monitor.refresh_once(std::nullopt)).value();
    EXPECT_EQ(hung.state, contracts::BridgeDeviceState::adb_unavailable);
    EXPECT_EQ(hung.reason, "Pinned adb device enumeration timed out");
    EXPECT_TRUE(hung.devices.empty());
    EXPECT_TRUE(resources_of().children.empty());

    adb.answer_devices(remote);
    const auto recovered = run_to_end(monitor.refresh_once(std::nullopt)).value();
    EXPECT_EQ(recovered.state, contracts::BridgeDeviceState::ready);
    EXPECT_EQ(recovered.reason, std::nullopt);

    std::vector<std::string> types;
    for (auto event = events.try_receive(); event; event = events.try_receive()) {
        types.emplace_back(std::visit([](const auto& e) { return e.type; }, *event));
    }
    EXPECT_EQ(types, (std::vector<std::string>{"device.attached", "device.detached", "device.attached"}));
}

}  // namespace
}  // namespace orvessa::faults
