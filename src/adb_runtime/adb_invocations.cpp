#include "adb_runtime/adb_invocations.hpp"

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
    const auto run = support::run_child(*command);
    if (!run) return std::unexpected("Failed to run pinned adb: " + run.error());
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
    const auto run = support::run_child(*command);
    if (!run) return std::unexpected("Failed to run pinned adb device enumeration: " + run.error());
    if (!run->success) return std::unexpected("Pinned adb device enumeration failed");
    return support::utf8_lossy(run->out);
}

std::expected<AdbCommandOutput, std::string> device_shell_output(
    const AdbRuntime& runtime, std::string_view serial, const std::vector<std::string>& args) {
    std::vector<std::string> full{"-s", std::string(serial), "shell"};
    full.insert(full.end(), args.begin(), args.end());
    const auto command = pinned_adb(runtime, std::move(full));
    if (!command) return std::unexpected(command.error());
    const auto run = support::run_child(*command);
    if (!run) return std::unexpected("Failed to run pinned adb command: " + run.error());
    return AdbCommandOutput{support::utf8_lossy(run->out), support::utf8_lossy(run->err),
                            run->success};
}

}  // namespace orvessa::adb_runtime
