/*
 * Collects a bug report through a fake adb and checks the returned bytes, the error for each way
 * of failing, and that the temporary directory is gone afterwards. The fake writes its scripted
 * content at the path collect_report passes on the command line, so the tests learn that path from
 * the recorded arguments. The last test cancels a collection midway and expects the adb child to
 * disappear too.
 */
#include "diagnostics/collect_report.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include "diagnostics/report_directories.hpp"
#include "fixtures/child_processes.hpp"
#include "fixtures/fake_adb.hpp"
#include "fixtures/run_to_end.hpp"

namespace orvessa::diagnostics {
namespace {

namespace asio = boost::asio;
using orvessa::testing::FakeAdb;
using orvessa::testing::FakeAdbAnswer;
using orvessa::testing::run_to_end;

const std::vector<std::string> bugreport_prefix{"-s", "SER9", "bugreport"};

// An answer to `adb -s SER9 bugreport <path>` that writes `content` at the path.
FakeAdbAnswer writes(std::string content, int exit_code = 0, std::string err = {}) {
    // Matched by prefix because the path is chosen anew at run time. Counting from 0, it is
    // argument 3, after -s, SER9 and bugreport.
    return {.args = bugreport_prefix,
            .prefix = true,
            .err = std::move(err),
            .exit_code = exit_code,
            .write_file_arg = 3,
            .file_content = std::move(content)};
}

TEST(CollectReport, YieldsTheZipAndRemovesItsDirectory) {
    FakeAdb adb;
    // Built with explicit lengths because a plain literal would end at the first NUL. The three
    // NUL bytes in the middle also show that the content is returned as binary data.
    const std::string zip =
        std::string("PK\x03\x04\x14", 5) + std::string(3, '\0') + " rest of the archive";
    adb.answer(writes(zip));
    EXPECT_EQ(run_to_end(collect_report(adb.runtime(), "SER9")), zip);

    const auto args = adb.invocations().at(0).args;
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(std::vector(args.begin(), args.begin() + 3), bugreport_prefix);
    const std::filesystem::path report(args[3]);
    EXPECT_EQ(report.filename(), "vq72-startup.zip");
    EXPECT_TRUE(report.parent_path().filename().string().starts_with("orvessa-vq72-report-"));
    EXPECT_FALSE(std::filesystem::exists(report.parent_path()));
}

TEST(CollectReport, FailuresLeaveNoDirectoryBehind) {
    // The second case stops one byte short of the four-byte signature PK 03 04. In the fourth the
    // file is empty as well, but the exit code decides the message, which carries adb's error
    // output trimmed. The last exits with 0 without writing a file, so reading it is what fails.
    const struct {
        FakeAdbAnswer answer;
        std::string message;
    } cases[] = {
        {writes("Bugreport is not supported on this device\n"),
         "VQ72 did not return a ZIP bug report"},
        {writes(std::string("PK\x03", 3)), "VQ72 did not return a ZIP bug report"},
        {writes("", 0), "VQ72 did not return a ZIP bug report"},
        {writes("", 1, "  error: device offline \n"), "VQ72 bug report failed: error: device offline"},
        {{.args = bugreport_prefix, .prefix = true},
         "Could not read the bug report ZIP: No such file or directory"},
    };
    for (const auto& c : cases) {
        FakeAdb adb;
        adb.answer(c.answer);
        const auto report = run_to_end(collect_report(adb.runtime(), "SER9"));
        ASSERT_FALSE(report) << c.message;
        EXPECT_EQ(report.error(), (adb_runtime::AdbRunFailure{adb_runtime::AdbRunFailure::Kind::failed, c.message}));
        EXPECT_TRUE(testing::report_directories_left().empty()) << c.message;
    }

    // Present but not executable: the spawn itself fails.
    FakeAdb adb;
    std::filesystem::permissions(adb.adb_path(), std::filesystem::perms::owner_read);
    const auto unstartable = run_to_end(collect_report(adb.runtime(), "SER9"));
    ASSERT_FALSE(unstartable);
    EXPECT_TRUE(unstartable.error().message.starts_with("Could not collect the bug report: "));
    EXPECT_TRUE(testing::report_directories_left().empty());

    // A missing binary is reported as unavailable, unlike the failed kind expected of the cases
    // above, where adb did run.
    std::filesystem::remove(adb.adb_path());
    const auto missing = run_to_end(collect_report(adb.runtime(), "SER9"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, adb_runtime::AdbRunFailure::Kind::unavailable);
    EXPECT_TRUE(testing::report_directories_left().empty());
}

TEST(CollectReport, AbandonedWaitKillsAdbAndRemovesTheDirectory) {
    FakeAdb adb;
    auto slow = writes(std::string("PK\x03\x04", 4));
    // Far longer than the 30 s allowed after the cancellation, so finishing in time cannot come
    // from adb ending by itself.
    slow.delay = std::chrono::seconds(300);
    adb.answer(slow);

    asio::io_context context;
    asio::cancellation_signal abandon;
    bool finished = false;
    asio::co_spawn(context, collect_report(adb.runtime(), "SER9"),
                   asio::bind_cancellation_slot(abandon.slot(), [&](std::exception_ptr, auto) {
                       finished = true;
                   }));
    // Run until adb has started (it logs itself first thing).
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Short slices let this one thread alternate between driving the collection and looking for
    // adb's first record.
    while (adb.invocations().empty() && std::chrono::steady_clock::now() < give_up) {
        context.run_for(std::chrono::milliseconds(20));
    }
    // These must hold before the cancellation; otherwise the checks for no child and no directory
    // at the end would pass without proving anything.
    ASSERT_FALSE(adb.invocations().empty());
    ASSERT_EQ(testing::report_directories_left().size(), 1u);
    ASSERT_FALSE(orvessa::testing::children_of_this_process().empty());

    // Emitted between runs of the context, on the thread that drives it, so it cannot race with
    // the coroutine. The cleanup happens in the run that follows.
    abandon.emit(asio::cancellation_type::terminal);
    context.run_for(std::chrono::seconds(30));
    EXPECT_TRUE(finished);
    EXPECT_TRUE(orvessa::testing::children_of_this_process().empty());
    EXPECT_TRUE(testing::report_directories_left().empty());
}

}  // namespace
}  // namespace orvessa::diagnostics
