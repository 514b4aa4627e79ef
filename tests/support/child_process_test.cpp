/*
 * Starts real child processes through run_child_async and checks what comes back: both output
 * streams, the success flag, start failures, environment, signal state, limits, and the child's
 * end when its run is abandoned. The parameterised suites reach the coroutine through a
 * std::function, and run_to_end gives each of those runs its own io_context and blocks until the
 * result is there. Tests that abandon a run learn the child's pid from a file that the child
 * writes. Checks for leftover children look at the whole process, so no other child may be alive
 * at that moment.
 */
#include "fixtures/child_processes.hpp"
#include "support/child_process.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "fixtures/temporary_directory.hpp"
#include "support/child_process_async.hpp"

namespace orvessa::support {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using orvessa::testing::children_of_this_process;

// PATH is listed because a child gets nothing but the variables given here, and the scripts call
// tools such as head and yes by bare name.
ChildCommand shell(std::string script) {
    return ChildCommand{.program = "/bin/sh",
                        .args = {"-c", std::move(script)},
                        .env = {{"PATH", "/usr/bin:/bin"}}};
}

// Runs the coroutine on a private context; a hang fails after a generous bound.
template <typename T>
T run_to_end(asio::awaitable<T> work) {
    asio::io_context context;
    // Stays empty until the completion handler has run, which is how a run that hit the bound is
    // told from one that ended.
    std::optional<T> result;
    asio::co_spawn(context, std::move(work), [&](std::exception_ptr error, T value) {
        // Thrown from a handler, the exception leaves through run_for and so reaches the test that
        // called run_to_end.
        if (error) std::rethrow_exception(error);
        result = std::move(value);
    });
    // Returns as soon as no work is left, so a quick child does not cost the full minute.
    context.run_for(60s);
    if (!result) throw std::runtime_error("the child run did not finish");
    return std::move(*result);
}

// True while the process exists, as a zombie too.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// The pid that a child wrote into `file`, once it is there.
asio::awaitable<pid_t> pid_written_to(fs::path file) {
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (;;) {
        // Opened anew in each round: while the file does not exist yet, the read below just fails
        // and the loop goes on.
        std::ifstream in(file);
        pid_t pid = 0;
        // The newline proves that the number is complete. A file caught at "12" of "1234\n" also
        // parses, but then peek() meets the end of the file and another round follows.
        if (in >> pid && in.peek() == '\n') co_return pid;
        pause.expires_after(5ms);
        // Suspends instead of blocking the thread, because the run that starts the child shares
        // this context and must go on meanwhile.
        co_await pause.async_wait(asio::use_awaitable);
    }
}

// A signal mask line ("SigIgn:\t<hex>") of /proc/<pid>/status text.
std::uint64_t status_mask(const std::string& status, const std::string& name) {
    // The leading newline ties the name to the start of a line, so a longer name that merely ends
    // in it does not match.
    const auto at = status.find("\n" + name + ":\t");
    if (at == std::string::npos) throw std::runtime_error("no " + name + " line");
    // Skips the newline, the name, the colon and the tab: 6 + 3 = 9 characters for "SigIgn". The
    // next 16 are hex digits, so "0000000180000000" gives 0x180000000, the bits of signals 32 and
    // 33.
    return std::stoull(status.substr(at + name.size() + 3, 16), nullptr, 16);
}

// The runner's contract for children that end by themselves.
using Runner = std::function<std::expected<ChildOutput, std::string>(const ChildCommand&)>;

struct NamedRunner {
    const char* name;
    Runner run;
};

// GoogleTest finds this by argument-dependent lookup and prints the name where it would otherwise
// print the object's bytes.
void PrintTo(const NamedRunner& runner, std::ostream* os) { *os << runner.name; }

// Its runners turn a failure into plain text, so these tests compare messages and cannot see the
// kind of failure.
class ChildRunners : public ::testing::TestWithParam<NamedRunner> {};

TEST_P(ChildRunners, ReportsBothStreamsAndHowTheChildEnded) {
    struct Case {
        const char* script;
        std::string out;
        std::string err;
        bool success;
    };
    // A non-zero exit and a death by signal are both results with success false, not errors, and
    // output printed before the end is kept. The first case needs an explicit length of 3, since a
    // plain literal would stop at the zero byte. The last one expects 1000000 + 300000 bytes on
    // stdout.
    const Case cases[] = {
        {"printf 'a\\000b'; printf 'e' >&2", std::string("a\0b", 3), "e", true},
        {"printf out; exit 3", "out", "", false},
        {"printf before; kill -9 $$", "before", "", false},
        // More than a pipe holds on each stream: both must be read while the child runs.
        {"head -c 1000000 /dev/zero; head -c 300000 /dev/zero >&2; head -c 300000 /dev/zero",
         std::string(1300000, '\0'), std::string(300000, '\0'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const auto output = GetParam().run(shell(c.script));
        ASSERT_TRUE(output.has_value()) << output.error();
        EXPECT_EQ(output->out, c.out);
        EXPECT_EQ(output->err, c.err);
        EXPECT_EQ(output->success, c.success);
    }
    EXPECT_TRUE(children_of_this_process().empty());
}

TEST_P(ChildRunners, StartFailureIsTheSystemsDescription) {
    orvessa::testing::TemporaryDirectory scratch;
    const auto not_executable = scratch / "plain-file";
    // A file made by a stream has no execute bit, so starting it is refused even to root. The
    // temporary stream closes at the end of this statement, so the file is not open for writing
    // when it is run.
    std::ofstream(not_executable) << "#!/bin/sh\n";
    struct Case {
        fs::path program;
        std::string message;
    };
    const Case cases[] = {
        {scratch / "missing", "No such file or directory"},
        {not_executable, "Permission denied"},
    };
    for (const auto& c : cases) {
        const auto output =
            GetParam().run(ChildCommand{.program = c.program, .args = {}, .env = {}});
        ASSERT_FALSE(output.has_value());
        EXPECT_EQ(output.error(), c.message);
    }
}

TEST_P(ChildRunners, ChildGetsExactlyTheGivenEnvironment) {
    ASSERT_NE(::getenv("PATH"), nullptr);  // set here, and still not inherited
    const auto output = GetParam().run(
        ChildCommand{.program = "/usr/bin/env", .args = {}, .env = {{"B", "2"}, {"A", "x=y"}}});
    ASSERT_TRUE(output.has_value()) << output.error();
    // The comparison also fixes the order, B before A as given, and shows that a value may itself
    // hold an equals sign. An inherited variable would add a line and fail it.
    EXPECT_EQ(output->out, "B=2\nA=x=y\n");
}

TEST_P(ChildRunners, ChildStartsWithDefaultSignalsAndEmptyMask) {
    // As in the bridge: SIGPIPE ignored; here also a signal blocked in the calling thread.
    const auto previous = ::signal(SIGPIPE, SIG_IGN);
    sigset_t blocked, saved;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &saved);
    // cat is started without a shell in between, so /proc/self is the child itself and nothing has
    // changed its signals since the start.
    const auto output = GetParam().run(
        ChildCommand{.program = "/bin/cat", .args = {"/proc/self/status"}, .env = {}});
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    ::signal(SIGPIPE, previous);

    // Mask and handler are restored before the first assertion, because a failed ASSERT returns at
    // once and would leave them changed for later tests.
    ASSERT_TRUE(output.has_value()) << output.error();
    // Bit n-1 stands for signal n. posix_spawn leaves the C library's two internal signals
    // (32 and 33) ignored in the child; every standard signal must be at its default.
    EXPECT_EQ(status_mask(output->out, "SigIgn") & 0x7FFFFFFFu, 0u) << output->out;
    // The mask above keeps signals 1 to 31. Here no bit is left out: an inherited block of
    // SIGUSR1, signal 10 on common Linux machines, would show as 0x200.
    EXPECT_EQ(status_mask(output->out, "SigBlk"), 0u) << output->out;
}

TEST_P(ChildRunners, RunEndsWhenTheChildExitsThoughAGrandchildHoldsItsPipes) {
    // The grandchild keeps stdout and stderr open for a minute, as an adb server would, and
    // leaves a mark just before it lets them go.
    orvessa::testing::TemporaryDirectory scratch;
    const auto mark = scratch / "grandchild-done";
    const auto output = GetParam().run(
        shell("python3 -c 'import sys, time; time.sleep(60); open(sys.argv[1], \"w\")' '" +
              mark.string() + "' & echo $!; printf tail; printf e >&2"));
    // The shell prints the background pid first, so stdout is "<pid>\ntail" and stoi stops at the
    // newline.
    ASSERT_TRUE(output.has_value()) << output.error();
    ::kill(std::stoi(output->out), SIGKILL);
    // The mark can exist only if the run lasted through the grandchild's sleep; having been killed
    // above, the grandchild cannot make it afterwards.
    EXPECT_FALSE(fs::exists(mark)) << "the run waited for the grandchild";
    EXPECT_TRUE(output->out.ends_with("\ntail")) << output->out;
    EXPECT_EQ(output->err, "e");
    EXPECT_TRUE(output->success);
}

// Drops the kind of the failure so that the coroutine's result fits Runner.
std::expected<ChildOutput, std::string> message_only(std::expected<ChildOutput, ChildRunError> result) {
    if (result) return std::move(*result);
    return std::unexpected(result.error().message);
}

std::expected<ChildOutput, std::string> run_async_untimed(const ChildCommand& command) {
    return message_only(run_to_end(run_child_async(command, 60s)));
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Async, ChildRunners, ::testing::Values(NamedRunner{"async", run_async_untimed}),
                         [](const auto& info) { return std::string(info.param.name); });

// And its contract for limits.
using LimitedRunner = std::function<std::expected<ChildOutput, ChildRunError>(
    const ChildCommand&, std::chrono::milliseconds, std::optional<std::size_t>)>;

// Keeps ChildRunError whole, unlike NamedRunner, because the limit tests must tell a time-out from
// too much output.
struct NamedLimitedRunner {
    const char* name;
    LimitedRunner run;
};

void PrintTo(const NamedLimitedRunner& runner, std::ostream* os) { *os << runner.name; }

class LimitedChildRunners : public ::testing::TestWithParam<NamedLimitedRunner> {};

TEST_P(LimitedChildRunners, TimeOutKillsAndReapsTheChild) {
    // A child that sleeps, and one that prints without pause until it is stopped.
    for (const char* script : {"printf x; exec sleep 60", "exec yes"}) {
        // exec replaces the shell, so the process that sleeps or prints is the direct child and
        // not a grandchild that would survive the shell.
        SCOPED_TRACE(script);
        // Without an output limit, only the 300 ms can end the endless printer.
        const auto result = GetParam().run(shell(script), 300ms, std::nullopt);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, ChildRunError::Kind::timed_out);
        EXPECT_TRUE(children_of_this_process().empty());
    }
}

TEST_P(LimitedChildRunners, OutputLimitCountsBothStreams) {
    struct Case {
        const char* script;
        std::size_t limit;
        bool over;
    };
    // The limit is inclusive and applies to the sum: 2048 + 2049 = 4097 is over 4096 although each
    // stream alone is well below it, while 2048 + 2048 just fits.
    const Case cases[] = {
        {"head -c 4096 /dev/zero", 4096, false},
        {"head -c 4097 /dev/zero", 4096, true},
        {"head -c 2048 /dev/zero; head -c 2049 /dev/zero >&2", 4096, true},
        {"head -c 2048 /dev/zero; head -c 2048 /dev/zero >&2", 4096, false},
        // A child that would print forever is stopped by the limit, not by the time-out.
        {"exec yes", 1 << 20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const auto result = GetParam().run(shell(c.script), 60s, c.limit);
        if (c.over) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().kind, ChildRunError::Kind::output_over_limit);
        } else {
            ASSERT_TRUE(result.has_value()) << result.error().message;
            // Output of exactly the limit must arrive in full, with nothing cut off.
            EXPECT_EQ(result->out.size() + result->err.size(), c.limit);
        }
        EXPECT_TRUE(children_of_this_process().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Async, LimitedChildRunners,
    ::testing::Values(NamedLimitedRunner{"async",
                                         [](const ChildCommand& command, std::chrono::milliseconds timeout,
                                            std::optional<std::size_t> limit) {
                                             return run_to_end(run_child_async(command, timeout, limit));
                                         }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChildProcessAsync, SpawnFailureIsItsOwnOutcome) {
    const auto result = run_to_end(
        run_child_async(ChildCommand{.program = "/nonexistent/adb", .args = {}, .env = {}}, 60s));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ChildRunError::Kind::spawn_failed);
    EXPECT_EQ(result.error().message, "No such file or directory");
}

TEST(ChildProcessAsync, LosingARaceKillsAndReapsTheChild) {
    orvessa::testing::TemporaryDirectory scratch;
    const auto pid_file = scratch / "pid";
    // $$ is the shell's pid and exec keeps it, so the written number stays that of the sleeping
    // child.
    const auto command = shell("echo $$ > '" + pid_file.string() + "'; exec sleep 60");
    // The closure is a temporary that lives until run_to_end returns, so its captures by reference
    // hold for as long as the coroutine runs.
    const auto race = run_to_end(
        [&]() -> asio::awaitable<std::variant<std::expected<ChildOutput, ChildRunError>, pid_t>> {
            // The || operator cancels the loser and completes only when both sides have ended, so
            // the run's clean-up is over before the checks below.
            co_return co_await (run_child_async(command, 60s) || pid_written_to(pid_file));
        }());
    ASSERT_EQ(race.index(), 1u);
    // A killed child that nobody waited for would still count as existing, so this proves the
    // reaping too.
    EXPECT_FALSE(process_exists(std::get<1>(race)));
    EXPECT_TRUE(children_of_this_process().empty());
}

TEST(ChildProcessAsync, DestroyingTheWaitingFrameKillsAndReapsTheChild) {
    orvessa::testing::TemporaryDirectory scratch;
    const auto pid_file = scratch / "pid";
    // Outlives the context, since the handler writes it inside the block and the last checks read
    // it after.
    std::optional<pid_t> pid;
    {
        asio::io_context context;
        asio::co_spawn(
            context,
            run_child_async(shell("echo $$ > '" + pid_file.string() + "'; exec sleep 60"), 60s),
            asio::detached);
        asio::co_spawn(context, pid_written_to(pid_file),
                       [&](std::exception_ptr, pid_t written) { pid = written; });
        // Runs one handler at a time to stop as soon as the pid is known, with the run still
        // suspended. A return of 0 means that the time is up or no work is left, and the assertion
        // below then fails.
        while (!pid && context.run_one_for(60s) > 0) {
        }
        ASSERT_TRUE(pid.has_value());
        // Without a living child here, its absence after the block would prove nothing.
        ASSERT_TRUE(process_exists(*pid));
    }  // the context goes with the suspended run in it
    // There is no polling: kill and reap must be complete when the context's destructor returns.
    EXPECT_FALSE(process_exists(*pid));
    EXPECT_TRUE(children_of_this_process().empty());
}

}  // namespace
}  // namespace orvessa::support
