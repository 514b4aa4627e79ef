#include "package_manager/package_actions.hpp"

#include "adb_runtime/adb_invocations.hpp"
#include "package_manager/package_classification.hpp"
#include "package_manager/package_inventory.hpp"
#include "package_manager/package_metadata.hpp"
#include "support/product.hpp"
#include "support/text.hpp"

#include <cstddef>
#include <optional>

namespace orvessa::package_manager {
namespace {

using contracts::BridgePackageCommandResult;

constexpr std::size_t stream_characters = 1200;

// The first `count` characters (code points) of UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count) {
    // end stops at the first byte of the character after the last one wanted. For "aéb" and a
    // count of 2, "a" and "é" raise seen to 2, the second byte of "é" is passed over, and "b"
    // stops the loop at end 3, which keeps "aé" whole. Shorter text runs to its end and is
    // returned in full.
    std::size_t end = 0;
    for (std::size_t seen = 0; end < text.size(); ++end) {
        const bool starts_character = (static_cast<unsigned char>(text[end]) & 0xC0) != 0x80;
        if (starts_character && seen++ == count) break;
    }
    return text.substr(0, end);
}

std::optional<std::string> stream_text(std::string_view text) {
    const auto trimmed = support::trim(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(first_characters(trimmed, stream_characters));
}

// What one uninstall attempt left behind: ok is the verdict from exit status and output together,
// and a stream that was blank after trimming is absent.
struct UninstallRun {
    bool ok;
    std::optional<std::string> out;
    std::optional<std::string> err;
};

// Runs `pm uninstall <name>` and judges it. pm may exit with status 0 and still report
// "Failure [...]"; the word is looked for on both streams.
boost::asio::awaitable<std::expected<UninstallRun, std::string>> run_uninstall(
    const adb_runtime::AdbRuntime& runtime, const std::string& serial, const std::string& package_name) {
    // The parameters are references, which stay valid across the await because both callers await
    // this at once and hold the arguments in their own coroutine frames.
    std::vector<std::string> uninstall{"pm", "uninstall", package_name};
    auto output = co_await adb_runtime::device_shell_output(runtime, serial, std::move(uninstall));
    if (!output) co_return std::unexpected(std::move(output.error()));
    // The search covers the full streams, before they are shortened for the result, so a failure
    // reported beyond 1200 characters still counts.
    const bool reported_failure = support::ascii_lower(output->stdout_text).contains("failure") ||
                                  support::ascii_lower(output->stderr_text).contains("failure");
    co_return UninstallRun{output->success && !reported_failure, stream_text(output->stdout_text),
                           stream_text(output->stderr_text)};
}

}  // namespace

boost::asio::awaitable<std::expected<BridgePackageCommandResult, std::string>> uninstall_user_package(
    adb_runtime::AdbRuntime runtime, std::string serial, std::string package_name) {
    const auto package = co_await package_by_name(runtime, serial, package_name);
    if (!package) co_return std::unexpected(package.error());
    if (package->category != contracts::BridgePackageCategory::installed_app) {
        co_return std::unexpected("Only user-installed apps can be uninstalled here");
    }
    auto run = co_await run_uninstall(runtime, serial, package_name);
    if (!run) co_return std::unexpected(std::move(run.error()));
    co_return BridgePackageCommandResult{
        .package_name = std::string(package_name),
        .action = "uninstall",
        .ok = run->ok,
        .message = run->ok ? std::string(package_name) + " uninstalled from the VQ72."
                           : std::string(package_name) + " uninstall did not complete",
        .stdout_text = std::move(run->out),
        .stderr_text = std::move(run->err),
        .package = std::nullopt,
    };
}

boost::asio::awaitable<std::expected<BridgePackageCommandResult, std::string>> restore_factory_quillora(
    adb_runtime::AdbRuntime runtime, std::string serial, std::string package_name) {
    if (package_name != support::launcher_package) {
        co_return std::unexpected(
            "Only the Quillora system app update can be uninstalled in this release");
    }
    const auto metadata = co_await package_metadata(runtime, serial, package_name);
    if (!metadata) co_return std::unexpected(metadata.error());
    if (!metadata->updated_system_app) {
        co_return std::unexpected("Quillora does not have an installed update on this VQ72");
    }
    auto run = co_await run_uninstall(runtime, serial, package_name);
    if (!run) co_return std::unexpected(std::move(run.error()));
    // Read again whether or not the uninstall worked: the client shows what is installed now.
    auto reread = co_await package_by_name(runtime, serial, package_name);
    co_return BridgePackageCommandResult{
        .package_name = std::string(package_name),
        .action = "restore-factory",
        .ok = run->ok,
        .message = run->ok ? "Quillora update uninstalled. Open Quillora on the VQ72 and install "
                             "the latest update from the device."
                           : "Quillora update uninstall did not complete",
        .stdout_text = std::move(run->out),
        .stderr_text = std::move(run->err),
        .package = reread ? std::optional(std::move(*reread)) : std::nullopt,
    };
}

}  // namespace orvessa::package_manager
