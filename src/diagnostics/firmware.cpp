/*
 * Reads one system property through `adb shell` and gives it back as the build text, or as a
 * failure with a message.
 */
#include "diagnostics/firmware.hpp"

#include "support/text.hpp"

namespace orvessa::diagnostics {

boost::asio::awaitable<std::expected<std::string, adb_runtime::AdbRunFailure>> firmware(
    adb_runtime::AdbRuntime runtime, std::string serial) {
    using Failure = adb_runtime::AdbRunFailure;
    adb_runtime::AdbRun getprop{
        .args = {"-s", std::move(serial), "shell", "getprop", "ro.build.display.id"},
        .timeout = firmware_timeout,
        .output_limit = runtime.limits.output_limit,
        .messages = {"Could not read firmware: ", "Firmware lookup timed out", "Firmware output was too large"}};
    const auto run = co_await adb_runtime::run_adb(runtime, std::move(getprop));
    if (!run) co_return std::unexpected(run.error());
    // What adb printed is dropped here; the caller gets this fixed text instead.
    if (!run->success) co_return std::unexpected(Failure{Failure::Kind::failed, "Could not read firmware from selected VQ72"});
    const auto text = support::utf8_lossy(run->out);
    // getprop ends its answer with a newline and prints an empty line for an unset property, so
    // emptiness shows only after trimming: "B12\n" gives "B12", while "\n" becomes the failure
    // below.
    const auto build = support::trim(text);
    if (build.empty()) co_return std::unexpected(Failure{Failure::Kind::failed, "VQ72 did not report its firmware build"});
    co_return std::string(build);
}

}  // namespace orvessa::diagnostics
