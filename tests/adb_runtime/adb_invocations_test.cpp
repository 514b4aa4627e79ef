/*
 * Runs the three ready-made adb invocations, health, devices_long_output and device_shell_output,
 * against a scripted FakeAdb and compares their results with exact texts. The tests cover how a
 * version line is chosen, how failures before and after the start of adb are worded, and how
 * output and arguments are passed on. FakeAdb keeps both the scripted answers and a log of runs,
 * so a test can change an answer between calls and count how often adb was reached. One test uses
 * the repository's own pinned adb instead.
 */
#include "adb_runtime/adb_invocations.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "fixtures/fake_adb.hpp"
#include "fixtures/run_to_end.hpp"

namespace orvessa::adb_runtime {
namespace {

using orvessa::testing::run_to_end;

namespace fs = std::filesystem;
using orvessa::testing::FakeAdb;

// The UTF-8 form of U+FFFD, expected in place of a byte that is not valid UTF-8.
const std::string replacement = "\xEF\xBF\xBD";

// A case fills either version or reason, not both; whether version is set also decides the
// expected adb_available.
struct VersionCase {
    const char* name;
    std::string out;
    int exit_code;
    std::optional<std::string> version;  // expected on success
    std::optional<std::string> reason;   // expected on failure
};

// GoogleTest finds this overload by argument-dependent lookup and names the case in its messages
// instead of dumping the bytes of the struct.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class VersionProbe : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionProbe, ReportsTheVersionLineOrWhyNot) {
    const auto& c = GetParam();
    FakeAdb adb;
    // Standard error carries a warning in every case, though no expected text contains it: the
    // record must come from standard output and the exit status.
    adb.answer({"version"}, c.out, "adb: some warning\n", c.exit_code);
    const auto record = run_to_end(health(adb.runtime()));
    // Holds for failing probes too, as pinned does not depend on the outcome.
    EXPECT_TRUE(record.pinned);
    EXPECT_EQ(record.adb_available, c.version.has_value());
    EXPECT_EQ(record.adb_version, c.version);
    EXPECT_EQ(record.reason, c.reason);
}

// The banner wins even when a warning precedes it; without one the first line is used, trimmed.
// That first line is not searched for further down: "\nsecond line\n" counts as empty output. A
// non-zero exit status fails the probe even with a good banner. The names in the last argument
// become parts of test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Outputs, VersionProbe,
    ::testing::Values(
        VersionCase{"banner_first", "Android Debug Bridge version 1.0.41\nVersion 35.0.2\n", 0,
                    "Android Debug Bridge version 1.0.41", std::nullopt},
        VersionCase{"warning_then_banner",
                    "adb: warning: stale config\r\n  Android Debug Bridge version 1.0.41 \r\nx\n",
                    0, "Android Debug Bridge version 1.0.41", std::nullopt},
        VersionCase{"no_banner_gives_first_line", " \tcustom adb 2.0  \nsecond line\n", 0,
                    "custom adb 2.0", std::nullopt},
        VersionCase{"invalid_bytes_replaced", "Android Debug Bridge version 1.\xFF\n", 0,
                    "Android Debug Bridge version 1." + replacement, std::nullopt},
        VersionCase{"blank_lines_only", " \n\t\r\n\n", 0, std::nullopt,
                    "Pinned adb version output was empty"},
        VersionCase{"blank_first_line_without_banner", "\nsecond line\n", 0, std::nullopt,
                    "Pinned adb version output was empty"},
        VersionCase{"no_output", "", 0, std::nullopt, "Pinned adb version output was empty"},
        VersionCase{"failing_exit_status", "Android Debug Bridge version 1.0.41\n", 1, std::nullopt,
                    "Pinned adb version probe failed"}),
    [](const auto& info) { return std::string(info.param.name); });

// Needs an adb that can be run through bridge/platform-tools in the source tree. Only the fixed
// part of the banner is compared, so a different adb version does not break the test.
TEST(VersionProbe, DebiansAdbThroughTheRepositoryPin) {
    const auto record =
        run_to_end(health(AdbRuntime::at(fs::path(ORVESSA_SOURCE_DIR) / "bridge/platform-tools")));
    EXPECT_TRUE(record.adb_available) << record.reason.value_or("");
    ASSERT_TRUE(record.adb_version.has_value());
    EXPECT_NE(record.adb_version->find("Android Debug Bridge version"), std::string::npos);
    EXPECT_EQ(record.reason, std::nullopt);
}

// The three ready-made invocations, reduced to their failure message.
struct NamedInvocation {
    const char* name;
    // Empty when the invocation succeeded, otherwise its message, so that invocations with
    // different result types can share one test.
    std::function<std::optional<std::string>(const AdbRuntime&)> failure;
    // The text before the system's own error message when adb cannot be started.
    std::string start_failure_prefix;
};

void PrintTo(const NamedInvocation& invocation, std::ostream* os) { *os << invocation.name; }

class EveryInvocation : public ::testing::TestWithParam<NamedInvocation> {};

// The steps build on each other, from a working adb to a missing manifest, and must stay in this
// order: the final count proves that the later failures happened without adb running.
TEST_P(EveryInvocation, RefusesAMissingAdbAndReportsAStartFailure) {
    FakeAdb adb;
    // One answer has to serve three invocations with different arguments. The banner matters to
    // health, which would report empty output as a failure.
    adb.answer_otherwise({.args = {}, .out = "Android Debug Bridge version 1.0.41\n"});
    EXPECT_EQ(GetParam().failure(adb.runtime()), std::nullopt);

    // The file stays present and regular, so the failure comes from starting it. All three execute
    // bits go, since on Linux root may run a file that has any one of them.
    fs::permissions(adb.adb_path(),
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::remove);
    EXPECT_EQ(GetParam().failure(adb.runtime()),
              GetParam().start_failure_prefix + "Permission denied");

    fs::remove(adb.adb_path());
    // A check for mere existence would accept the directory, so this step shows that the kind of
    // file is tested too.
    fs::create_directory(adb.adb_path());  // present, but not a regular file
    EXPECT_EQ(GetParam().failure(adb.runtime()), "Pinned adb runtime not found");

    // The directory still stands in adb's place here, yet the manifest message is expected: the
    // manifest has to be read before adb is looked at.
    fs::remove(adb.runtime().manifest_path);
    EXPECT_EQ(GetParam().failure(adb.runtime()),
              "Failed to read Platform-Tools manifest: No such file or directory");
    EXPECT_EQ(adb.invocations().size(), 1u) << "only the first call may reach adb";
}

INSTANTIATE_TEST_SUITE_P(
    ReadyMade, EveryInvocation,
    ::testing::Values(
        NamedInvocation{"health", [](const AdbRuntime& runtime) { return run_to_end(health(runtime)).reason; },
                        "Failed to run pinned adb: "},
        NamedInvocation{"devices_long_output",
                        [](const AdbRuntime& runtime) -> std::optional<std::string> {
                            // Reduces an expected value to its message; error() may be read only
                            // when there is no value.
                            auto output = run_to_end(devices_long_output(runtime));
                            if (output) return std::nullopt;
                            return output.error();
                        },
                        "Failed to run pinned adb device enumeration: "},
        NamedInvocation{"device_shell_output",
                        [](const AdbRuntime& runtime) -> std::optional<std::string> {
                            auto output = run_to_end(device_shell_output(runtime, "SER1", {"true"}));
                            if (output) return std::nullopt;
                            return output.error();
                        },
                        "Failed to run pinned adb command: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DevicesLongOutput, ReturnsStandardOutputOfEachRun) {
    FakeAdb adb;
    // The daemon notice goes to standard error and must not show up in the returned text, while
    // the invalid byte in the model name is replaced rather than failing the call.
    adb.answer({"devices", "-l"}, "List of devices attached\nSER1 device usb:1-1 model:VQ72\xFF\n",
               "* daemon started successfully\n");
    EXPECT_EQ(run_to_end(devices_long_output(adb.runtime())),
              "List of devices attached\nSER1 device usb:1-1 model:VQ72" + replacement + "\n");

    // A running poller sees a rewritten answer on its next call.
    adb.answer_devices("List of devices attached\n\n");
    EXPECT_EQ(run_to_end(devices_long_output(adb.runtime())), "List of devices attached\n\n");

    // With exit status 1 the list on standard output is discarded, and the error is a fixed text
    // that does not quote standard error.
    adb.answer({"devices", "-l"}, "List of devices attached\n", "error: cannot connect\n", 1);
    EXPECT_EQ(run_to_end(devices_long_output(adb.runtime())),
              std::unexpected("Pinned adb device enumeration failed"));

    const auto runs = adb.invocations();
    // Three calls give three runs, so no answer is served from an earlier one.
    ASSERT_EQ(runs.size(), 3u);
    for (const auto& run : runs) EXPECT_EQ(run.args, (std::vector<std::string>{"devices", "-l"}));
}

TEST(DeviceShellOutput, PassesArgumentsInOrderAndReturnsAnyExitStatus) {
    FakeAdb adb;
    // The second argument and the serial contain spaces on purpose: each has to arrive as one
    // argument, neither split nor joined with its neighbours.
    const std::vector<std::string> command{"pm", "list packages -f", "--show-versioncode"};
    adb.answer({"-s", "SER 1", "shell", "pm", "list packages -f", "--show-versioncode"},
               "package:/x=y\n", "Failure \xFF\n", 1);
    const auto output = run_to_end(device_shell_output(adb.runtime(), "SER 1", command));
    // Exit status 1 still gives a value here, unlike in devices_long_output: the caller gets both
    // output streams and reads the outcome from success.
    ASSERT_TRUE(output.has_value()) << output.error();
    EXPECT_EQ(output->stdout_text, "package:/x=y\n");
    EXPECT_EQ(output->stderr_text, "Failure " + replacement + "\n");
    EXPECT_FALSE(output->success);

    // The same command is answered again without an exit status argument and must now report
    // success, so the flag follows the run and not the command.
    adb.answer({"-s", "SER 1", "shell", "pm", "list packages -f", "--show-versioncode"}, "ok", "");
    const auto second = run_to_end(device_shell_output(adb.runtime(), "SER 1", command));
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_TRUE(second->success);
}

}  // namespace
}  // namespace orvessa::adb_runtime
