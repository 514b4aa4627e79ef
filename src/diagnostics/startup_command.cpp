/*
 * Builds a shell command for one of three startup diagnostics, runs it on the device through adb
 * and decides whether it worked. The arguments are appended to a common `-s SERIAL shell` prefix,
 * and the finished run goes to judge_startup_output. Its verdict is plain text, which
 * startup_command wraps as an adb failure.
 */
#include "diagnostics/startup_command.hpp"

#include "support/constant_text.hpp"
#include "support/product.hpp"
#include "support/text.hpp"

#include <algorithm>
#include <array>
#include <iterator>

namespace orvessa::diagnostics {
namespace {

// Shared by the adb run's own limit and the later check on the joined text, so both report the
// same message.
constexpr std::string_view too_much_output = "Startup diagnostic output exceeded its size limit";

// One line of shell, written here in pieces that join without separators.
constexpr std::array<std::string_view, 23> context_script_pieces{
    R"script(echo "=== Firmware ==="; getprop ro.build.display.id; )script",
    R"script(getprop ro.build.version.release; )script",
    R"script(echo "=== Launcher package ==="; dumpsys package )script", support::launcher_package,
    R"script( | grep -E "versionCode=|versionName=|codePath=|lastUpdateTime=|primaryCpuAbi="; )script",
    R"script(echo "=== Launcher activity ==="; dumpsys activity activities )script",
    R"script(| grep -A 35 "packageName=)script", support::launcher_package, R"script(" | head -n 100; )script",
    R"script(echo "=== Native crash DropBox (system app) ==="; )script",
    R"script(dumpsys dropbox --print system_app_native_crash | tail -n 300; )script",
    R"script(echo "=== Native crash DropBox (user app) ==="; )script",
    R"script(dumpsys dropbox --print data_app_native_crash | tail -n 300; )script",
    R"script(echo "=== Launcher process exit history ==="; )script",
    R"script(dumpsys activity exit-info )script", support::launcher_package, R"script( | head -n 120; )script",
    R"script(echo "=== System tombstone DropBox ==="; )script",
    R"script(dumpsys dropbox --print SYSTEM_TOMBSTONE | tail -n 300; )script",
    R"script(echo "=== Tombstone availability ==="; ls -lt /data/tombstones 2>&1 | head -n 30; )script",
    R"script(echo "=== Readable recent tombstones ==="; )script",
    R"script(for f in $(ls -t /data/tombstones/tombstone_[0-9][0-9] 2>/dev/null | head -n 3); do )script",
    R"script(echo "=== $f ==="; head -n 300 "$f" 2>&1; done)script",
};

// Stops the launcher and starts its splash activity, waiting until the start is complete.
constexpr std::array<std::string_view, 5> relaunch_pieces{
    "am force-stop ", support::launcher_package, " && am start -W -n ", support::launcher_package,
    "/.views.SplashActivity"};

}  // namespace

// Sections are parted by `;`, so one that fails does not stop the next. The exit status is that of
// the closing loop, which is 0 when no tombstone matches. Its pattern takes tombstone_07 but not
// tombstone_07.pb.
const std::string_view startup_context_script = support::joined_text<context_script_pieces>;

std::vector<std::string> startup_command_arguments(StartupCommand command) {
    switch (command) {
        case StartupCommand::logs:
            // With -d and -t logcat prints what is buffered and exits instead of following the log
            // until the time-out; -t 1200 keeps the newest 1200 lines.
            return {"logcat", "-b", "all", "-d", "-t", "1200", "-v", "threadtime"};
        case StartupCommand::context:
            // One argument holds the whole script: the device's shell parses it, so the pipes and
            // the loop run there and not on the bridge's host.
            return {std::string(startup_context_script)};
        case StartupCommand::relaunch:
            // Because of `&&`, a failed force-stop skips the start and makes the command exit
            // unsuccessfully.
            return {std::string(support::joined_text<relaunch_pieces>)};
    }
    // A command added to the enum without a case above would reach this, which is undefined
    // behaviour.
    std::unreachable();
}

std::expected<std::string, std::string> judge_startup_output(StartupCommand command,
                                                             const support::ChildOutput& run) {
    // All of stdout comes first, then all of stderr, so the order in which the lines were printed
    // across the two is not kept.
    std::string output = support::utf8_lossy(run.out) + support::utf8_lossy(run.err);
    if (!run.success) return std::unexpected(std::string(support::trim(output)));
    // Limited to relaunch, since the logs and crash records of the other commands can contain
    // "Exception" in a perfectly good answer.
    if (command == StartupCommand::relaunch) {
        // am reports a refused or failed start in its output while still exiting with 0.
        constexpr std::array<std::string_view, 3> error_words{"Error:", "Exception",
                                                              "Permission Denial"};
        // The match is case-sensitive and looks anywhere in the text:
        // "java.lang.SecurityException" fails the relaunch, while a line with only "Warning:"
        // passes.
        if (std::ranges::any_of(error_words, [&](auto word) { return output.contains(word); })) {
            return std::unexpected(std::string(support::trim(output)));
        }
    }
    // Measures the joined, decoded text, so two streams that are each within the limit can still
    // exceed it together. Exactly startup_output_limit bytes is accepted.
    if (output.size() > startup_output_limit) return std::unexpected(std::string(too_much_output));
    return output;
}

boost::asio::awaitable<std::expected<std::string, adb_runtime::AdbRunFailure>> startup_command(
    adb_runtime::AdbRuntime runtime, std::string serial, StartupCommand command) {
    using Failure = adb_runtime::AdbRunFailure;
    adb_runtime::AdbRun shell{.args = {"-s", std::move(serial), "shell"},
                              .timeout = startup_command_timeout,
                              .output_limit = startup_output_limit,
                              .messages = {"Could not run startup diagnostic: ", "Startup diagnostic command timed out",
                                           too_much_output}};
    // Appended after "shell", so adb passes them to the device and does not read them as options
    // of its own.
    std::ranges::move(startup_command_arguments(command), std::back_inserter(shell.args));
    const auto run = co_await adb_runtime::run_adb(runtime, std::move(shell));
    // Keeps the failure kind that run_adb chose; only a rejected output is turned into kind
    // `failed` below.
    if (!run) co_return std::unexpected(run.error());
    auto judged = judge_startup_output(command, *run);
    if (!judged) co_return std::unexpected(Failure{Failure::Kind::failed, std::move(judged.error())});
    co_return std::move(*judged);
}

}  // namespace orvessa::diagnostics
