/*
 * Has adb write a bug report to a file in a temporary directory, then loads that file into memory
 * and checks its signature before yielding it. The steps run strictly in turn, and each failure
 * ends the coroutine with its own message. The directory object is the first local, so it is
 * destroyed after those that use its path.
 */
#include "diagnostics/collect_report.hpp"

#include "adb_runtime/run_adb.hpp"
#include "diagnostics/report_directory.hpp"
#include "support/read_file.hpp"
#include "support/runtime.hpp"
#include "support/text.hpp"

#include <exception>
#include <string_view>

namespace orvessa::diagnostics {
namespace {

// True when the bytes begin with a ZIP local file header signature, "PK" 03 04.
bool has_zip_signature(std::string_view bytes) {
    return bytes.starts_with(std::string_view("PK\x03\x04", 4));
}

}  // namespace

boost::asio::awaitable<std::expected<std::string, std::string>> collect_report(
    std::filesystem::path adb_path, std::string serial) {
    // Lives in this frame, so the directory goes whichever way the frame ends.
    auto directory = ReportDirectory::create();
    if (!directory) co_return std::unexpected(std::move(directory.error()));
    const auto report_path = directory->path() / BUG_REPORT_FILE_NAME;

    adb_runtime::AdbRun bugreport{
        .args = {"-s", std::move(serial), "bugreport", report_path.string()},
        .timeout = BUG_REPORT_TIMEOUT,
        .output_limit = std::nullopt,
        .messages = {"Could not collect the bug report: ",
                     "Bug report collection timed out. Reconnect the VQ72 and try again.", {}}};
    const auto run = co_await adb_runtime::run_adb(std::move(adb_path), std::move(bugreport));
    if (!run) co_return std::unexpected(run.error());
    if (!run->success) {
        // Trimming yields a view, so the decoded text needs a name of its own to stay alive while
        // the message is built.
        const auto err = support::utf8_lossy(run->err);
        co_return std::unexpected("VQ72 bug report failed: " + std::string(support::trim(err)));
    }

    // The path is captured by copy, so the job refers to nothing in this coroutine's frame.
    auto read = [report_path] { return support::read_file(report_path); };
    std::expected<std::string, std::string> content;
    try {
        // Failure can arrive in two ways: as an exception from running the job, or as an error
        // value from reading the file, which is checked below.
        content = co_await support::run_blocking(std::move(read));
    } catch (const std::exception& failure) {
        co_return std::unexpected(std::string("Could not read the bug report: ") + failure.what());
    }
    if (!content) co_return std::unexpected("Could not read the bug report ZIP: " + content.error());
    // A file shorter than four bytes fails here too, as does an archive with no entries, which
    // begins with "PK" 05 06.
    if (!has_zip_signature(*content)) {
        co_return std::unexpected("VQ72 did not return a ZIP bug report");
    }
    co_return std::move(*content);
}

}  // namespace orvessa::diagnostics
