/*
 * Parses log filters from tables of cases, then runs real loggers and reads back what they wrote.
 * LogOutput takes its two streams as arguments, so the output tests hand it temporary files held
 * by Capture and compare the text once the loggers are gone. log_each_level is the shared path for
 * these: settings in, one event per level, both texts out. The process-wide logger is set up once
 * per process and reads environment variables, so banner_output exercises it in a forked child and
 * leaves the test process untouched.
 */
#include "support/logging.hpp"

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace orvessa::support {
namespace {

// ---- The filter ----------------------------------------------------------------------------

struct FilterCase {
    // Filter text as a user would write it, handed to parse_log_filter unchanged.
    const char* filter;
    const char* target;
    LogLevel level;
    // Expected answer of enabled() for an event of this level and target.
    bool shown;
};

// Empty on purpose: it only ties the parameter type to the suite, so each table row runs and fails
// as a test of its own.
class FilterDirectives : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterDirectives, DecideWhichEventsAreShown) {
    const auto& c = GetParam();
    const auto filter = parse_log_filter(c.filter);
    // Has to be an ASSERT, since the next line dereferences the result, which is undefined when it
    // holds an error.
    ASSERT_TRUE(filter.has_value()) << filter.error();
    EXPECT_EQ(filter->enabled(c.target, c.level), c.shown);
}

// A directive covers its own target and those below it after "::". With "warn,a::b=info", target
// a::b::c falls under a::b and shows info, while plain a is left to the bare warn and hides it.
// With "a=trace,a::b=error", a::b takes error although a also covers it, so warn is hidden.
INSTANTIATE_TEST_SUITE_P(
    Parse, FilterDirectives,
    ::testing::Values(
        FilterCase{"info", "anything", LogLevel::info, true},
        FilterCase{"info", "anything", LogLevel::debug, false},
        FilterCase{"WARN", "orvessa_bridge::server", LogLevel::info, false},
        FilterCase{"WARN", "orvessa_bridge::server", LogLevel::error, true},
        FilterCase{"Trace", "x", LogLevel::trace, true},
        FilterCase{"off", "x", LogLevel::error, false},
        FilterCase{"", "x", LogLevel::error, false},
        FilterCase{" , ,", "x", LogLevel::error, false},
        // Without a bare level, targets that no directive names are off.
        FilterCase{"orvessa_bridge=debug", "other", LogLevel::error, false},
        FilterCase{"orvessa_bridge=debug", "orvessa_bridge", LogLevel::debug, true},
        FilterCase{"orvessa_bridge=debug", "orvessa_bridge::server", LogLevel::debug, true},
        FilterCase{"orvessa_bridge=debug", "orvessa_bridge_x", LogLevel::error, false},
        FilterCase{"orvessa_bridge=debug", "orvessa_bridge:server", LogLevel::error, false},
        FilterCase{"orvessa_bridge::server=debug", "orvessa_bridge", LogLevel::error, false},
        // The most specific directive wins, whatever the order.
        FilterCase{"warn,a::b=info", "a::b::c", LogLevel::info, true},
        FilterCase{"warn,a::b=info", "a", LogLevel::info, false},
        FilterCase{"a=trace,a::b=error", "a::b", LogLevel::warn, false},
        FilterCase{"a::b=error,a=trace", "a::b", LogLevel::warn, false},
        FilterCase{"a::b=error,a=trace", "a::c", LogLevel::trace, true},
        FilterCase{"info,a=off", "a", LogLevel::error, false},
        FilterCase{"info,a=off", "b", LogLevel::info, true},
        // White space is ignored and a later directive replaces an earlier one.
        FilterCase{"  a = Debug , ,", "a", LogLevel::debug, true},
        FilterCase{"error,debug", "x", LogLevel::debug, true},
        FilterCase{"a=debug,a=error", "a", LogLevel::warn, false}));

struct BadFilterCase {
    const char* filter;
    // Only a piece of the message, so the rest of the wording can change without breaking the
    // case.
    const char* reason_part;
};

class BadFilter : public ::testing::TestWithParam<BadFilterCase> {};

TEST_P(BadFilter, IsRefusedWithAReason) {
    const auto filter = parse_log_filter(GetParam().filter);
    // Stops the test here if the filter parsed, because error() may not be read from a result that
    // holds a value.
    ASSERT_FALSE(filter.has_value());
    EXPECT_NE(filter.error().find(GetParam().reason_part), std::string::npos) << filter.error();
}

// The directive is split at its first "=": "a=b=info" gives target a and level "b=info", which is
// why the reason quotes both words together. An empty level is refused as unknown, not taken as
// off.
INSTANTIATE_TEST_SUITE_P(Parse, BadFilter,
                         ::testing::Values(BadFilterCase{"verbose", "\"verbose\" is neither a level"},
                                         BadFilterCase{"info,warning", "\"warning\""},
                                         BadFilterCase{"a=loud", "unknown level \"loud\""},
                                         BadFilterCase{"a=", "unknown level \"\""},
                                         BadFilterCase{"a=b=info", "unknown level \"b=info\""},
                                         BadFilterCase{" =info", "names no target"}));

// ---- The output ----------------------------------------------------------------------------

// A temporary file standing in for standard output or standard error.
class Capture {
public:
    Capture() : file_(std::tmpfile()) {}
    // Closing also deletes the file, as tmpfile gives it no lasting name.
    ~Capture() { std::fclose(file_); }
    // A copy would close the same stream a second time.
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::FILE* file() const { return file_; }
    // Flushes first so that buffered output is in the file, then reads from the start. It leaves
    // the position at the end of the file.
    std::string text() const {
        std::fflush(file_);
        std::rewind(file_);
        std::string all;
        char buffer[4096];
        while (const auto n = std::fread(buffer, 1, sizeof buffer, file_)) all.append(buffer, n);
        return all;
    }

private:
    std::FILE* file_;
};

// Logs one event of each level with `target` and returns what reached standard output.
struct Logged {
    std::string out;
    std::string err;
};

// Sends five events, trace to error, so the number of lines tells where the threshold lies: three
// lines mean info and above.
Logged log_each_level(const LogSettings& settings, const char* target = "orvessa_bridge::server") {
    const Capture out;
    const Capture err;
    {
        // The inner block ends the logger and its output before the files are read. The captures
        // are declared outside it because both streams must outlive the LogOutput that writes to
        // them.
        const LogOutput output(settings, out.file(), err.file());
        const auto logger = output.logger_for(target);
        logger->trace("trace event");
        logger->debug("debug event");
        logger->info("info event");
        logger->warn("warn event");
        logger->error("error event");
    }
    return {out.text(), err.text()};
}

// Counts line ends, so a last line without one is not counted.
std::size_t lines_in(const std::string& text) {
    return static_cast<std::size_t>(std::ranges::count(text, '\n'));
}

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

TEST(LogOutput, UnsetFilterShowsInfoAndAboveForEveryTarget) {
    for (const char* target : {"orvessa_bridge::server", "anything"}) {
        // The first setting is the filter, the second the NO_COLOR value; "1" keeps colour codes
        // out of the text.
        const auto logged = log_each_level({std::nullopt, "1"}, target);
        EXPECT_FALSE(contains(logged.out, "debug event")) << logged.out;
        EXPECT_TRUE(contains(logged.out, "info event")) << logged.out;
        EXPECT_TRUE(contains(logged.out, "error event")) << logged.out;
        EXPECT_EQ(lines_in(logged.out), 3u) << logged.out;
        EXPECT_EQ(logged.err, "");
    }
}

TEST(LogOutput, LineHoldsUtcTimestampLevelTargetAndMessage) {
    // A far-off local zone makes a local-time stamp fail the check below.
    const char* saved_tz = std::getenv("TZ");
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
    const std::string saved = saved_tz ? saved_tz : "";
    ::setenv("TZ", "XYZ-5:30", 1);
    ::tzset();
    // The two clock readings bracket the event. The zone set above is 5:30 ahead of UTC, so a
    // local stamp would read 19800 seconds late and land after the second reading.
    const auto before = std::time(nullptr);
    const auto logged = log_each_level({"error", "1"});
    const auto after = std::time(nullptr);
    // Put back before the first ASSERT, which would leave the function early and keep the odd zone
    // for later tests. A variable that was unset is removed again, not set to empty.
    saved_tz ? ::setenv("TZ", saved.c_str(), 1) : ::unsetenv("TZ");
    ::tzset();

    // YYYY-MM-DDTHH:MM:SS.ffffffZ, then the level, the target and the message.
    constexpr std::size_t stamp_length = 27;
    // Guards the substr below, which throws when the text is shorter than the stamp.
    ASSERT_GT(logged.out.size(), stamp_length) << logged.out;
    EXPECT_EQ(logged.out.substr(stamp_length), " ERROR orvessa_bridge::server: error event\n");
    std::tm stamp{};
    int microseconds = 0;
    int consumed = 0;
    // %n is not counted among the seven conversions, and it is reached only if the "Z" matched.
    // Without the "Z" consumed stays 0, so the check after this one catches it. The full 27 are 10
    // for the date, 1 for "T", 8 for the time, 1 for the dot, 6 digits and "Z".
    ASSERT_EQ(std::sscanf(logged.out.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%6dZ%n", &stamp.tm_year,
                          &stamp.tm_mon, &stamp.tm_mday, &stamp.tm_hour, &stamp.tm_min,
                          &stamp.tm_sec, &microseconds, &consumed),
              7)
        << logged.out;
    EXPECT_EQ(consumed, int(stamp_length)) << logged.out;
    // std::tm counts years from 1900 and months from 0.
    stamp.tm_year -= 1900;
    stamp.tm_mon -= 1;
    // timegm reads the fields as UTC; mktime would apply the local zone.
    const auto logged_at = ::timegm(&stamp);
    EXPECT_LE(before, logged_at);
    EXPECT_LE(logged_at, after);
}

TEST(LogOutput, ColoursUnlessNoColorIsSetNonEmpty) {
    const struct {
        std::optional<std::string> no_color;
        bool colours;
    } cases[] = {{std::nullopt, true}, {"", true}, {"1", false}, {"0", false}};
    // An empty value counts as unset, and "0" turns colours off just as "1" does: the content is
    // not interpreted.
    for (const auto& c : cases) {
        const auto logged = log_each_level({std::nullopt, c.no_color});
        EXPECT_EQ(contains(logged.out, "\x1b["), c.colours) << c.no_color.value_or("<unset>");
        EXPECT_TRUE(contains(logged.out, "info event"));
    }
}

TEST(LogOutput, UnparseableFilterIsReportedOnceAndShowsNothing) {
    // This holds a real escape byte, while the raw literals below expect the four characters \x1b.
    const std::string value = "info,x=\x1b[31mloud";
    const auto logged = log_each_level({value, "1"});
    // The valid "info" in front does not survive the bad directive: even the error event is
    // dropped.
    EXPECT_EQ(logged.out, "");
    EXPECT_EQ(lines_in(logged.err), 1u) << logged.err;
    EXPECT_TRUE(contains(logged.err, "ORVESSA_BRIDGE_LOG")) << logged.err;
    // The value is shown escaped, so its control characters cannot reach the terminal.
    EXPECT_TRUE(contains(logged.err, R"("info,x=\x1b[31mloud")")) << logged.err;
    EXPECT_FALSE(contains(logged.err, "\x1b")) << logged.err;
    EXPECT_TRUE(contains(logged.err, R"(unknown level "\x1b[31mloud")")) << logged.err;
}

TEST(LogOutput, FilterThatIsNotUtf8IsReportedWithoutValueAndFallsBackToInfo) {
    // The byte 0xFF cannot occur in UTF-8. Unlike a filter that fails to parse, this one leaves
    // info and above switched on.
    const auto logged = log_each_level({"warn\xFF", "1"});
    EXPECT_EQ(lines_in(logged.err), 1u) << logged.err;
    EXPECT_TRUE(contains(logged.err, "ORVESSA_BRIDGE_LOG")) << logged.err;
    EXPECT_FALSE(contains(logged.err, "warn\xFF")) << logged.err;
    EXPECT_TRUE(contains(logged.out, "info event")) << logged.out;
    EXPECT_FALSE(contains(logged.out, "debug event")) << logged.out;
}

// ---- The process-wide logger ---------------------------------------------------------------

// Runs setup_logging in a child process with the given filter variable and returns what the
// banner logged through logger_for wrote to standard output.
std::string banner_output(const char* filter) {
    // Opened before the fork so that parent and child share the file, and the parent can read what
    // the child wrote.
    const Capture out;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(::fileno(out.file()), STDOUT_FILENO);
        filter ? ::setenv("ORVESSA_BRIDGE_LOG", filter, 1) : ::unsetenv("ORVESSA_BRIDGE_LOG");
        ::setenv("NO_COLOR", "1", 1);
        setup_logging();
        ::setenv("ORVESSA_BRIDGE_LOG", "off", 1);
        // If this call took effect, "off" would hide the banner and the tests expecting it would
        // fail.
        setup_logging();  // only the first call counts
        logger_for("orvessa_bridge::server")
            ->info("Orvessa Bridge listening on http://127.0.0.1:38950");
        // _exit skips the flushing of stdio buffers, so it is done by hand. _exit is used so that
        // the child does not return into the test runner and carry on with the remaining tests.
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return out.text();
}

TEST(SetupLogging, BannerShownWithFilterUnsetAndHiddenAtWarn) {
    const std::string banner = " INFO orvessa_bridge::server: Orvessa Bridge listening on "
                               "http://127.0.0.1:38950\n";
    // Compares only the end, as a timestamp comes first.
    EXPECT_TRUE(banner_output(nullptr).ends_with(banner));
    // The directive for orvessa_bridge outranks the bare warn for the server target below it.
    EXPECT_TRUE(banner_output("orvessa_bridge=info,warn").ends_with(banner));
    EXPECT_EQ(banner_output("warn"), "");
}

}  // namespace
}  // namespace orvessa::support
