#include "diagnostics/startup_command.hpp"

#include <gtest/gtest.h>

#include "fixtures/fake_adb.hpp"
#include "fixtures/run_to_end.hpp"

namespace orvessa::diagnostics {
namespace {

using orvessa::testing::FakeAdb;
using orvessa::testing::run_to_end;
using support::ChildOutput;

// The context report's script, byte for byte: one line, sent as one argument.
constexpr std::string_view context_script =
    R"(echo "=== Firmware ==="; getprop ro.build.display.id; getprop ro.build.version.release; )"
    R"(echo "=== Launcher package ==="; )"
    R"(dumpsys package com.orvessa.remote | grep -E "versionCode=|versionName=|codePath=|lastUpdateTime=|primaryCpuAbi="; )"
    R"(echo "=== Launcher activity ==="; )"
    R"(dumpsys activity activities | grep -A 35 "packageName=com.orvessa.remote" | head -n 100; )"
    R"(echo "=== Native crash DropBox (system app) ==="; )"
    R"(dumpsys dropbox --print system_app_native_crash | tail -n 300; )"
    R"(echo "=== Native crash DropBox (user app) ==="; )"
    R"(dumpsys dropbox --print data_app_native_crash | tail -n 300; )"
    R"(echo "=== Launcher process exit history ==="; )"
    R"(dumpsys activity exit-info com.orvessa.remote | head -n 120; )"
    R"(echo "=== System tombstone DropBox ==="; )"
    R"(dumpsys dropbox --print SYSTEM_TOMBSTONE | tail -n 300; )"
    R"(echo "=== Tombstone availability ==="; ls -lt /data/tombstones 2>&1 | head -n 30; )"
    R"(echo "=== Readable recent tombstones ==="; )"
    R"(for f in $(ls -t /data/tombstones/tombstone_[0-9][0-9] 2>/dev/null | head -n 3); )"
    R"(do echo "=== $f ==="; head -n 300 "$f" 2>&1; done)";

TEST(StartupCommandLines, AreTheFixedOnes) {
    EXPECT_EQ(startup_context_script, context_script);

    FakeAdb adb;
    adb.answer_otherwise({.args = {}, .out = "ok\n"});
    const struct {
        StartupCommand command;
        std::vector<std::string> words;
    } cases[] = {
        {StartupCommand::logs, {"logcat", "-b", "all", "-d", "-t", "1200", "-v", "threadtime"}},
        {StartupCommand::context, {std::string(context_script)}},
        {StartupCommand::relaunch,
         {"am force-stop com.orvessa.remote && am start -W -n "
          "com.orvessa.remote/.views.SplashActivity"}},
    };
    for (const auto& c : cases) {
        const auto output = run_to_end(startup_command(adb.runtime(), "SER9", c.command));
        EXPECT_EQ(output, std::string("ok\n"));
        auto expected = std::vector<std::string>{"-s", "SER9", "shell"};
        expected.insert(expected.end(), c.words.begin(), c.words.end());
        EXPECT_EQ(adb.invocations().back().args, expected);
    }
}

struct JudgeCase {
    const char* name;
    StartupCommand command;
    // Holds standard output, error output and whether the exit status was a success, in that
    // order.
    ChildOutput run;
    std::expected<std::string, std::string> outcome;
};

// GoogleTest finds this by argument-dependent lookup and prints the name alone, instead of dumping
// the parameter with its possibly very long output.
void PrintTo(const JudgeCase& c, std::ostream* os) { *os << c.name; }

class StartupJudgement : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(StartupJudgement, Judges) {
    EXPECT_EQ(judge_startup_output(GetParam().command, GetParam().run), GetParam().outcome);
}

const std::string limit_text(startup_output_limit, 'a');
const auto fail = [](std::string message) { return std::unexpected(std::move(message)); };

// A successful run returns both streams joined and untrimmed; a failed one returns the same text
// trimmed at its ends only, so the blanks before "sh: denied" survive. A relaunch can also fail
// with a success status, when its text reports an error, an exception or a permission denial; the
// same words in a log are ordinary content. Case names use underscores because GoogleTest allows
// only letters, digits and underscores in them.
INSTANTIATE_TEST_SUITE_P(
    Runs, StartupJudgement,
    ::testing::Values(
        JudgeCase{"streams_joined_untrimmed", StartupCommand::logs,
                  {" out line\n", "err line\n", true}, " out line\nerr line\n"},
        JudgeCase{"failure_status_gives_the_trimmed_output", StartupCommand::context,
                  {"partial\n", "  sh: denied\n", false}, fail("partial\n  sh: denied")},
        JudgeCase{"failure_status_without_output", StartupCommand::logs, {"", "", false},
                  fail("")},
        JudgeCase{"relaunch_error_line_with_status_0", StartupCommand::relaunch,
                  {"Starting: Intent { cmp=com.orvessa.remote/.views.SplashActivity }\n"
                   "Error: Activity class does not exist.\n",
                   "", true},
                  fail("Starting: Intent { cmp=com.orvessa.remote/.views.SplashActivity }\n"
                       "Error: Activity class does not exist.")},
        JudgeCase{"relaunch_exception_on_stderr", StartupCommand::relaunch,
                  {"", "java.lang.SecurityException: nope\n", true},
                  fail("java.lang.SecurityException: nope")},
        JudgeCase{"relaunch_permission_denial", StartupCommand::relaunch,
                  {"Permission Denial: starting Intent\n", "", true},
                  fail("Permission Denial: starting Intent")},
        JudgeCase{"relaunch_lower_case_error_succeeds", StartupCommand::relaunch,
                  {"Status: ok\nno error here\n", "", true}, "Status: ok\nno error here\n"},
        JudgeCase{"error_words_matter_for_relaunch_only", StartupCommand::logs,
                  {"E AndroidRuntime: Error: java.lang.Exception\n", "", true},
                  "E AndroidRuntime: Error: java.lang.Exception\n"},
        JudgeCase{"exactly_the_limit", StartupCommand::logs, {limit_text, "", true}, limit_text},
        JudgeCase{"one_byte_over_across_streams", StartupCommand::logs,
                  {limit_text.substr(1), "bc", true},
                  fail("Startup diagnostic output exceeded its size limit")},
        // The limit counts decoded text: one invalid byte becomes the three bytes of U+FFFD.
        JudgeCase{"replacement_characters_count_decoded", StartupCommand::logs,
                  {limit_text.substr(2) + "\xFF", "", true},
                  fail("Startup diagnostic output exceeded its size limit")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartupCommandRun, AdbThatCannotStart) {
    FakeAdb adb;
    // Present but not executable: the spawn itself fails.
    std::filesystem::permissions(adb.adb_path(), std::filesystem::perms::owner_read);
    const auto outcome = run_to_end(startup_command(adb.runtime(), "SER9", StartupCommand::logs));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, adb_runtime::AdbRunFailure::Kind::failed);
    EXPECT_TRUE(outcome.error().message.starts_with("Could not run startup diagnostic: ")) << outcome.error().message;
}

TEST(StartupCommandRun, MissingAdbIsThePinUnavailable) {
    FakeAdb adb;
    std::filesystem::remove(adb.adb_path());
    const auto outcome = run_to_end(startup_command(adb.runtime(), "SER9", StartupCommand::logs));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, adb_runtime::AdbRunFailure::Kind::unavailable);
    EXPECT_EQ(outcome.error().message, "Pinned adb runtime not found");
    EXPECT_TRUE(adb.invocations().empty());
}

}  // namespace
}  // namespace orvessa::diagnostics
