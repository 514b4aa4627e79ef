/*
 * Has adb write a bug report into a temporary directory, then reads the file back and returns its
 * bytes. Each step starts only once the one before has succeeded: directory, adb run, file read,
 * signature check. A failure of run_adb passes through unchanged, while the others become kind
 * `failed` with a message of their own.
 */
#include "diagnostics/collect_report.hpp"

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
    // Input shorter than four bytes, such as an empty file, gives false. So does a ZIP without
    // entries, which begins with "PK" 05 06.
    return bytes.starts_with(std::string_view("PK\x03\x04", 4));
}

}  // namespace

boost::asio::awaitable<std::expected<std::string, adb_runtime::AdbRunFailure>> collect_report(
    adb_runtime::AdbRuntime runtime, std::string serial) {
    using Failure = adb_runtime::AdbRunFailure;
    auto failed = [](std::string message) { return std::unexpected(Failure{Failure::Kind::failed, std::move(message)}); };
    // Lives in this frame, so the directory goes whichever way the frame ends.
    auto directory = ReportDirectory::create();
    if (!directory) co_return failed(std::move(directory.error()));
    const auto report_path = directory->path() / bug_report_file_name;

    // adb writes the report to the file; what it prints is its progress.
    adb_runtime::AdbRun bugreport{
        .args = {"-s", std::move(serial), "bugreport", report_path.string()},
        .timeout = bug_report_timeout,
        .output_limit = runtime.limits.output_limit,
        .messages = {"Could not collect the bug report: ",
                     "Bug report collection timed out. Reconnect the VQ72 and try again.",
                     "Bug report output was too large"}};
    const auto run = co_await adb_runtime::run_adb(runtime, std::move(bugreport));
    if (!run) co_return std::unexpected(run.error());
    // Having a value only means that adb ran to its end; an unsuccessful exit is told apart here.
    if (!run->success) {
        const auto err = support::utf8_lossy(run->err);
        co_return failed("VQ72 bug report failed: " + std::string(support::trim(err)));
    }

    // Captures the path by value, so the callable refers to no variable of this frame.
    auto read = [report_path] { return support::read_file(report_path); };
    std::expected<std::string, std::string> content;
    try {
        content = co_await support::run_blocking(std::move(read));
    } catch (const std::exception& failure) {
        co_return failed(std::string("Could not read the bug report: ") + failure.what());
    }
    if (!content) co_return failed("Could not read the bug report ZIP: " + content.error());
    if (!has_zip_signature(*content)) co_return failed("VQ72 did not return a ZIP bug report");
    co_return std::move(*content);
}

}  // namespace orvessa::diagnostics
