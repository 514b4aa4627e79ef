/*
 * Asks one device for its build identifier through adb's shell and cleans up the answer. Failure
 * to run adb, an unsuccessful exit and a blank answer are told apart, each with its own message.
 */
#include "diagnostics/firmware.hpp"

#include "adb_runtime/run_adb.hpp"
#include "support/text.hpp"

namespace orvessa::diagnostics {

boost::asio::awaitable<std::expected<std::string, std::string>> firmware(
    std::filesystem::path adb_path, std::string serial) {
    adb_runtime::AdbRun getprop{.args = {"-s", std::move(serial), "shell", "getprop", "ro.build.display.id"},
                                .timeout = FIRMWARE_TIMEOUT,
                                .output_limit = std::nullopt,
                                .messages = {"Could not read firmware: ", "Firmware lookup timed out", {}}};
    const auto run = co_await adb_runtime::run_adb(std::move(adb_path), std::move(getprop));
    if (!run) co_return std::unexpected(run.error());
    if (!run->success) co_return std::unexpected("Could not read firmware from selected VQ72");
    const auto text = support::utf8_lossy(run->out);
    // This is a view into the decoded text above, so it is copied into a string on return.
    const auto build = support::trim(text);
    if (build.empty()) co_return std::unexpected("VQ72 did not report its firmware build");
    co_return std::string(build);
}

}  // namespace orvessa::diagnostics
