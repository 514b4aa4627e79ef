/*
 * Runs one adb command as a coroutine and words each failure to finish with the caller's own
 * messages. The child's output passes through unchanged on success.
 */
#include "adb_runtime/run_adb.hpp"

#include "adb_runtime/adb_command.hpp"
#include "support/child_process_async.hpp"

#include <utility>

namespace orvessa::adb_runtime {

boost::asio::awaitable<std::expected<support::ChildOutput, std::string>> run_adb(std::filesystem::path adb_path,
                                                                                 AdbRun run) {
    auto command = adb_command(adb_path);
    // Only the arguments are filled in here; everything else adb_command set up stays as it was.
    command.args = std::move(run.args);
    auto finished = co_await support::run_child_async(std::move(command), run.timeout, run.output_limit);
    if (finished) co_return std::move(*finished);
    switch (finished.error().kind) {
        case support::ChildRunError::Kind::timed_out:
            co_return std::unexpected(std::string(run.messages.timed_out));
        case support::ChildRunError::Kind::output_over_limit:
            co_return std::unexpected(std::string(run.messages.too_much_output));
        case support::ChildRunError::Kind::spawn_failed:
            break;
    }
    // Only a failed start reaches this line, and it alone adds the error's own description.
    co_return std::unexpected(std::string(run.messages.start_failed) + finished.error().message);
}

}  // namespace orvessa::adb_runtime
