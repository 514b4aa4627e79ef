#include "diagnostics/firmware.hpp"

#include "adb_runtime/adb_command.hpp"
#include "support/child_process_async.hpp"
#include "support/text.hpp"

namespace orvessa::diagnostics {

boost::asio::awaitable<std::expected<std::string, std::string>> firmware(
    std::filesystem::path adb_path, std::string serial) {
    auto command = adb_runtime::adb_command(adb_path);
    command.args = {"-s", std::move(serial), "shell", "getprop", "ro.build.display.id"};
    const auto run = co_await support::run_child_async(std::move(command), FIRMWARE_TIMEOUT);
    if (!run) {
        if (run.error().kind == support::ChildRunError::Kind::timed_out) {
            co_return std::unexpected("Firmware lookup timed out");
        }
        co_return std::unexpected("Could not read firmware: " + run.error().message);
    }
    if (!run->success) co_return std::unexpected("Could not read firmware from selected VQ72");
    const auto text = support::utf8_lossy(run->out);
    const auto build = support::trim(text);
    if (build.empty()) co_return std::unexpected("VQ72 did not report its firmware build");
    co_return std::string(build);
}

}  // namespace orvessa::diagnostics
