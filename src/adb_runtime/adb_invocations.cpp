#include "adb_runtime/adb_invocations.hpp"

#include "adb_runtime/run_adb.hpp"
#include "support/text.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <system_error>
#include <utility>

namespace orvessa::adb_runtime {
namespace {

constexpr std::string_view version_banner = "Android Debug Bridge version";

constexpr AdbRunMessages version_messages{"Failed to run pinned adb: ", "Pinned adb version probe timed out",
                                          "Pinned adb version output was too large"};
constexpr AdbRunMessages devices_messages{"Failed to run pinned adb device enumeration: ",
                                          "Pinned adb device enumeration timed out",
                                          "Pinned adb device enumeration output was too large"};
constexpr AdbRunMessages shell_messages{"Failed to run pinned adb command: ", "Pinned adb command timed out",
                                        "Pinned adb command output was too large"};

// The common start of every invocation: run_adb with the runtime's output limit. Every failure
// is its message; one for the bridge's own shortage is support::bridge_busy_message.
boost::asio::awaitable<std::expected<support::ChildOutput, std::string>> run_pinned(
    const AdbRuntime& runtime, std::vector<std::string> args, std::chrono::milliseconds timeout,
    const AdbRunMessages& messages, AdbLane lane) {
    AdbRun run{.args = std::move(args), .timeout = timeout, .output_limit = runtime.limits.output_limit,
               .messages = messages, .lane = lane};
    auto finished = co_await run_adb(runtime, std::move(run));
    if (!finished) co_return std::unexpected(std::move(finished.error().message));
    co_return std::move(*finished);
}

// The line of `adb version` output that names the version: the first line holding the banner,
// else the first line, else nothing. Lines end at a line feed; a carriage return before it is
// not part of the line.
std::string_view version_line(std::string_view output) {
    std::string_view first;
    bool have_first = false;
    while (!output.empty()) {
        std::string_view line = support::take_line(output);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // Lines before the banner are skipped: "* daemon started\nAndroid Debug Bridge version
        // 1.0.41\r\n" gives "Android Debug Bridge version 1.0.41".
        if (line.find(version_banner) != std::string_view::npos) return line;
        // The flag, not an empty view, marks the first line as seen, so "\nabc" yields the empty
        // first line and the probe reports empty output.
        if (!have_first) {
            first = line;
            have_first = true;
        }
    }
    return first;
}

boost::asio::awaitable<std::expected<std::string, std::string>> probe_version(const AdbRuntime& runtime) {
    std::vector<std::string> args{"version"};
    const auto run = co_await run_pinned(runtime, std::move(args), runtime.limits.version_timeout, version_messages,
                                      AdbLane::adb_server);
    if (!run) co_return std::unexpected(run.error());
    if (!run->success) co_return std::unexpected("Pinned adb version probe failed");
    const std::string text = support::utf8_lossy(run->out);
    const std::string_view version = support::trim(version_line(text));
    if (version.empty()) co_return std::unexpected("Pinned adb version output was empty");
    co_return std::string(version);
}

}  // namespace

boost::asio::awaitable<contracts::AdbRuntimeHealth> health(AdbRuntime runtime) {
    contracts::AdbRuntimeHealth result;
    auto version = co_await probe_version(runtime);
    result.adb_available = version.has_value();
    if (version) {
        result.adb_version = std::move(*version);
    } else {
        result.reason = std::move(version.error());
    }
    co_return result;
}

boost::asio::awaitable<std::expected<std::string, std::string>> devices_long_output(AdbRuntime runtime) {
    std::vector<std::string> args{"devices", "-l"};
    const auto run = co_await run_pinned(runtime, std::move(args), runtime.limits.devices_timeout, devices_messages,
                                      AdbLane::adb_server);
    if (!run) co_return std::unexpected(run.error());
    if (!run->success) co_return std::unexpected("Pinned adb device enumeration failed");
    co_return support::utf8_lossy(run->out);
}

boost::asio::awaitable<std::expected<AdbCommandOutput, std::string>> device_shell_output(
    AdbRuntime runtime, std::string serial, std::vector<std::string> args) {
    std::vector<std::string> full{"-s", std::move(serial), "shell"};
    std::ranges::move(args, std::back_inserter(full));
    const auto run = co_await run_pinned(runtime, std::move(full), runtime.limits.shell_timeout, shell_messages,
                                      AdbLane::device_command);
    if (!run) co_return std::unexpected(run.error());
    co_return AdbCommandOutput{support::utf8_lossy(run->out), support::utf8_lossy(run->err), run->success};
}

}  // namespace orvessa::adb_runtime
