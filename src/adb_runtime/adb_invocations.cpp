#include "adb_runtime/adb_invocations.hpp"

#include <chrono>
#include <system_error>
#include <utility>

#include "adb_runtime/adb_command.hpp"
#include "adb_runtime/adb_path.hpp"
#include "support/child_process.hpp"
#include "support/text.hpp"

namespace orvessa::adb_runtime {
namespace {

constexpr std::string_view version_banner = "Android Debug Bridge version";

// The common start of every invocation: the pinned adb, checked to exist, with `args`.
std::expected<support::ChildCommand, std::string> pinned_adb(const AdbRuntime& runtime,
                                                             std::vector<std::string> args) {
    const auto path = resolve_adb_path(runtime);
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*path, ec)) {
        return std::unexpected("Pinned adb runtime not found");
    }
    auto command = adb_command(*path);
    command.args = std::move(args);
    return command;
}

// How one invocation words its failures to run adb to the end.
struct RunMessages {
    std::string_view start_failed;  // followed by the operating system's description
    std::string_view timed_out;
    std::string_view too_much_output;
};

constexpr RunMessages version_messages{"Failed to run pinned adb: ",
                                       "Pinned adb version probe timed out",
                                       "Pinned adb version output was too large"};
constexpr RunMessages devices_messages{"Failed to run pinned adb device enumeration: ",
                                       "Pinned adb device enumeration timed out",
                                       "Pinned adb device enumeration output was too large"};
constexpr RunMessages shell_messages{"Failed to run pinned adb command: ",
                                     "Pinned adb command timed out",
                                     "Pinned adb command output was too large"};

// Runs the prepared adb for at most `timeout` and the runtime's output limit; past either the
// child is killed and reaped, and the run fails with the invocation's own message.
std::expected<support::ChildOutput, std::string> run_pinned(const AdbRuntime& runtime,
                                                            const support::ChildCommand& command,
                                                            std::chrono::milliseconds timeout,
                                                            const RunMessages& messages) {
    auto run = support::run_child(command, timeout, runtime.limits.output_limit);
    if (run) return std::move(*run);
    switch (run.error().kind) {
        case support::ChildRunError::Kind::timed_out:
            return std::unexpected(std::string(messages.timed_out));
        case support::ChildRunError::Kind::output_over_limit:
            return std::unexpected(std::string(messages.too_much_output));
        case support::ChildRunError::Kind::spawn_failed:
            break;
    }
    return std::unexpected(std::string(messages.start_failed) + run.error().message);
}

// The line of `adb version` output that names the version: the first line holding the banner,
// else the first line, else nothing. Lines end at a line feed; a carriage return before it is
// not part of the line.
std::string_view version_line(std::string_view output) {
    std::string_view first;
    bool have_first = false;
    while (!output.empty()) {
        const auto end = output.find('\n');
        std::string_view line = output.substr(0, end);
        output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.find(version_banner) != std::string_view::npos) return line;
        if (!have_first) {
            first = line;
            have_first = true;
        }
    }
    return first;
}

std::expected<std::string, std::string> probe_version(const AdbRuntime& runtime) {
    const auto command = pinned_adb(runtime, {"version"});
    if (!command) return std::unexpected(command.error());
    const auto run = run_pinned(runtime, *command, runtime.limits.version_timeout, version_messages);
    if (!run) return std::unexpected(run.error());
    if (!run->success) return std::unexpected("Pinned adb version probe failed");
    const std::string text = support::utf8_lossy(run->out);
    const std::string_view version = support::trim(version_line(text));
    if (version.empty()) return std::unexpected("Pinned adb version output was empty");
    return std::string(version);
}

}  // namespace

contracts::AdbRuntimeHealth health(const AdbRuntime& runtime) {
    contracts::AdbRuntimeHealth result;
    auto version = probe_version(runtime);
    result.adb_available = version.has_value();
    if (version) {
        result.adb_version = std::move(*version);
    } else {
        result.reason = std::move(version.error());
    }
    return result;
}

std::expected<std::string, std::string> devices_long_output(const AdbRuntime& runtime) {
    const auto command = pinned_adb(runtime, {"devices", "-l"});
    if (!command) return std::unexpected(command.error());
    const auto run = run_pinned(runtime, *command, runtime.limits.devices_timeout, devices_messages);
    if (!run) return std::unexpected(run.error());
    if (!run->success) return std::unexpected("Pinned adb device enumeration failed");
    return support::utf8_lossy(run->out);
}

std::expected<AdbCommandOutput, std::string> device_shell_output(
    const AdbRuntime& runtime, std::string_view serial, const std::vector<std::string>& args) {
    std::vector<std::string> full{"-s", std::string(serial), "shell"};
    full.insert(full.end(), args.begin(), args.end());
    const auto command = pinned_adb(runtime, std::move(full));
    if (!command) return std::unexpected(command.error());
    const auto run = run_pinned(runtime, *command, runtime.limits.shell_timeout, shell_messages);
    if (!run) return std::unexpected(run.error());
    return AdbCommandOutput{support::utf8_lossy(run->out), support::utf8_lossy(run->err),
                            run->success};
}

}  // namespace orvessa::adb_runtime
