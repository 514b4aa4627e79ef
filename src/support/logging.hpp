#pragma once

#include <cstdio>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace spdlog {
class logger;
namespace sinks {
class sink;
}
}  // namespace spdlog

namespace orvessa::support {

enum class LogLevel { trace, debug, info, warn, error, off };

// Which events are shown, per target. A target level applies to that target and to every
// target below it ("a" covers "a::b"); the longest matching target wins; targets that no
// directive names get `default_level`, or nothing when there is none.
struct LogFilter {
    std::optional<LogLevel> default_level;
    std::map<std::string, LogLevel, std::less<>> target_levels;

    // The lowest level shown for `target` (`off` when nothing is).
    LogLevel threshold(std::string_view target) const;
    // Whether an event of `level` (trace to error) with `target` is shown.
    bool enabled(std::string_view target, LogLevel level) const;
};

// Parses comma-separated directives, each a bare level or target=level; levels are trace,
// debug, info, warn, error and off in any letter case. White space around items, targets and
// levels is ignored, empty items are skipped, and a later directive for the same target
// replaces an earlier one. Fails with the reason.
std::expected<LogFilter, std::string> parse_log_filter(std::string_view text);

// The raw values of the two variables that shape the log (nullopt when unset).
struct LogSettings {
    std::optional<std::string> filter;    // ORVESSA_BRIDGE_LOG
    std::optional<std::string> no_color;  // NO_COLOR

    static LogSettings from_environment();
};

// Where log lines go and which are shown: one line per event with a UTC timestamp, the level,
// the target and the message, in ANSI colours unless NO_COLOR is set to a non-empty value.
class LogOutput {
public:
    // Shows nothing at all.
    LogOutput() = default;

    // Lines go to `out`. A filter that cannot be parsed is reported on `err` with its value and
    // reason and then nothing is shown; a filter that is not UTF-8 is reported without its
    // value and INFO is shown for every target, as when it is unset.
    LogOutput(const LogSettings& settings, std::FILE* out, std::FILE* err);

    std::shared_ptr<spdlog::logger> logger_for(std::string_view target) const;

private:
    LogFilter filter_;
    std::shared_ptr<spdlog::sinks::sink> sink_;
};

// Installs the process-wide log output on standard output and standard error from the
// environment. Only the first call has an effect.
void setup_logging();

// A logger for `target` on the process-wide output; it shows nothing before setup_logging.
std::shared_ptr<spdlog::logger> logger_for(std::string_view target);

}  // namespace orvessa::support
