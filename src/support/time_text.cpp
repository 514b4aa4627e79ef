#include "support/time_text.hpp"

#include <chrono>
#include <cstdio>

namespace orvessa::support {
namespace {

struct CivilDate {
    std::uint64_t year;
    unsigned month;
    unsigned day;
};

// Proleptic Gregorian date of a day count since 1970-01-01. Days are counted in 400-year
// eras that begin on 1 March, so a leap day is the last day of its year within the era.
CivilDate civil_from_days(std::uint64_t days) {
    days += 719468;  // days from 0000-03-01 to 1970-01-01
    const std::uint64_t era = days / 146097;
    const std::uint64_t day_of_era = days - era * 146097;
    const std::uint64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::uint64_t month_index = (5 * day_of_year + 2) / 153;  // 0 is March
    const auto day = static_cast<unsigned>(day_of_year - (153 * month_index + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(month_index < 10 ? month_index + 3 : month_index - 9);
    const std::uint64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

}  // namespace

std::string timestamp_string_at(std::int64_t unix_seconds) {
    const std::uint64_t seconds = unix_seconds < 0 ? 0 : static_cast<std::uint64_t>(unix_seconds);
    const std::uint64_t second_of_day = seconds % 86400;
    const CivilDate date = civil_from_days(seconds / 86400);
    char text[64];
    const int length = std::snprintf(
        text, sizeof text, "%04llu-%02u-%02uT%02llu:%02llu:%02lluZ",
        static_cast<unsigned long long>(date.year), date.month, date.day,
        static_cast<unsigned long long>(second_of_day / 3600),
        static_cast<unsigned long long>(second_of_day / 60 % 60),
        static_cast<unsigned long long>(second_of_day % 60));
    return std::string(text, static_cast<std::size_t>(length));
}

std::string timestamp_string() {
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    return timestamp_string_at(now.time_since_epoch().count());
}

}  // namespace orvessa::support
