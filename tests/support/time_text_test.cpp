/*
 * Checks the conversion of Unix seconds to UTC text, at calendar edges, before the epoch and for
 * the current time. The fixed cases pin exact strings, while the current time can be checked for
 * its shape alone.
 */
#include "support/time_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <regex>

namespace orvessa::support {
namespace {

TEST(TimeText, CivilCalendarInWholeUtcSeconds) {
    struct Case {
        std::int64_t unix_seconds;
        const char* text;
    };
    // Neighbouring values sit on both sides of a boundary: 951868799 is the last second of 29
    // February 2000 and one more second gives 1 March.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1, "1970-01-01T00:00:01Z"},
        {951868799, "2000-02-29T23:59:59Z"},  // leap day of a year divisible by 400
        {951868800, "2000-03-01T00:00:00Z"},  // first day of a 400-year era
        {1709211909, "2024-02-29T13:05:09Z"},
        {1709251200, "2024-03-01T00:00:00Z"},
        {4107542400, "2100-03-01T00:00:00Z"},  // 2100 has no leap day
        {253402300799, "9999-12-31T23:59:59Z"},
        {253402300800, "10000-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unix_seconds);
        EXPECT_EQ(timestamp_string_at(c.unix_seconds), c.text);
    }
}

TEST(TimeText, BeforeTheEpochReadsAsTheEpoch) {
    EXPECT_EQ(timestamp_string_at(-1), "1970-01-01T00:00:00Z");
    // The smallest value also shows that clamping comes before any arithmetic that could overflow.
    EXPECT_EQ(timestamp_string_at(std::numeric_limits<std::int64_t>::min()), "1970-01-01T00:00:00Z");
}

TEST(TimeText, CurrentTimeHasTheWireShape) {
    EXPECT_TRUE(std::regex_match(timestamp_string(),
                                 std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)")));
}

}  // namespace
}  // namespace orvessa::support
