/*
 * Turns a filter text into per-target levels and builds spdlog loggers that write through one
 * shared sink. Settings are parsed into a filter when an output is constructed, and each logger
 * gets its level from that filter at the moment it is created. The process-wide output starts out
 * silent and is replaced once by setup_logging, so setup has to run before loggers are requested:
 * one obtained earlier has no sink and stays silent. A mutex guards the swap against threads
 * asking for loggers at the same time.
 */
#include "support/logging.hpp"

#include "support/text.hpp"

#include <spdlog/fmt/fmt.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <ranges>

namespace orvessa::support {
namespace {

constexpr const char* filter_variable = "ORVESSA_BRIDGE_LOG";

constexpr std::array<std::pair<std::string_view, LogLevel>, 6> level_names = {{
    {"trace", LogLevel::trace},
    {"debug", LogLevel::debug},
    {"info", LogLevel::info},
    {"warn", LogLevel::warn},
    {"error", LogLevel::error},
    {"off", LogLevel::off},
}};

std::optional<LogLevel> parse_level(std::string_view text) {
    for (const auto& [name, level] : level_names) {
        if (iequals_ascii(text, name)) return level;
    }
    return std::nullopt;
}

// A value from the environment as a warning line quotes it: in double quotes, with quotes and
// backslashes escaped and every control character written \xNN, so that the value cannot
// break the line or colour the terminal. (An error's debug form is debug_quoted, text.hpp.)
std::string log_quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control
        // characters; the cast lets UTF-8 text through unchanged, while an escape byte becomes
        // \x1b.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            out += fmt::format("\\x{:02x}", byte);
        } else {
            out += c;
        }
    }
    return out + '"';
}

spdlog::level::level_enum spdlog_level(LogLevel level) {
    switch (level) {
        case LogLevel::trace: return spdlog::level::trace;
        case LogLevel::debug: return spdlog::level::debug;
        case LogLevel::info: return spdlog::level::info;
        case LogLevel::warn: return spdlog::level::warn;
        case LogLevel::error: return spdlog::level::err;
        case LogLevel::off: return spdlog::level::off;
    }
    return spdlog::level::off;
}

// The level column: upper case, right-aligned to five characters.
class LevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        const std::string_view text = [&] {
            switch (msg.level) {
                case spdlog::level::trace: return "TRACE";
                case spdlog::level::debug: return "DEBUG";
                case spdlog::level::info: return " INFO";
                case spdlog::level::warn: return " WARN";
                // Covers critical as well as err, so the column has no separate text for critical.
                default: return "ERROR";
            }
        }();
        dest.append(text.data(), text.data() + text.size());
    }

    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelFlag>();
    }
};

std::shared_ptr<spdlog::sinks::sink> line_sink(std::FILE* out, bool colours) {
    using Sink = spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>;
    auto sink = std::make_shared<Sink>(
        out, colours ? spdlog::color_mode::always : spdlog::color_mode::never);
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    // The flag has to be added before set_pattern, which compiles the pattern and looks up '*' at
    // that point. The Z is literal text and holds only because the formatter uses UTC. Colour is
    // limited to the level, between %^ and %$.
    formatter->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v");
    sink->set_formatter(std::move(formatter));
    return sink;
}

// The filter that the settings ask for, reporting an unusable value on `err`.
LogFilter filter_from(const std::optional<std::string>& value, std::FILE* err) {
    const LogFilter info_everywhere{LogLevel::info, {}};
    if (!value) return info_everywhere;
    if (!is_valid_utf8(*value)) {
        std::fprintf(err,
                     "warning: %s is not valid UTF-8; showing log events of level info and "
                     "above\n",
                     filter_variable);
        std::fflush(err);
        return info_everywhere;
    }
    // A variable that is set but empty parses successfully into a filter without levels, so it
    // silences everything, whereas an unset one gives info.
    auto parsed = parse_log_filter(*value);
    if (parsed) return *std::move(parsed);
    std::fprintf(err, "warning: %s=%s cannot be used: %s; no log events will be shown\n",
                 filter_variable, log_quoted(*value).c_str(), parsed.error().c_str());
    std::fflush(err);
    return LogFilter{};
}

std::optional<std::string> environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    // Copied because a later change to the environment may invalidate the pointer from getenv.
    return std::string(value);
}

struct ProcessLog {
    std::mutex mutex;
    std::once_flag installed;
    LogOutput output;
};

ProcessLog& process_log() {
    // Created on first use, so a logger requested during another file's static initialisation
    // still finds a constructed object.
    static ProcessLog log;
    return log;
}

}  // namespace

LogLevel LogFilter::threshold(std::string_view target) const {
    std::optional<LogLevel> found;
    std::size_t found_length = 0;
    // A name covers the target only up to a "::" boundary: "a::b" covers "a::b::c" but not
    // "a::bc". Covering names are all prefixes of the same target, so no two have equal length and
    // map order cannot affect the result.
    for (const auto& [name, level] : target_levels) {
        const bool covers =
            target.starts_with(name) &&
            (target.size() == name.size() || target.substr(name.size()).starts_with("::"));
        if (covers && (!found || name.size() > found_length)) {
            found = level;
            found_length = name.size();
        }
    }
    // An explicit off counts as found, so with "info,a=off" the target "a::b" is hidden instead of
    // falling back to info.
    return found.value_or(default_level.value_or(LogLevel::off));
}

bool LogFilter::enabled(std::string_view target, LogLevel level) const {
    const LogLevel lowest = threshold(target);
    // Relies on the enumerators running from trace up to off. With threshold warn, error passes
    // and info does not.
    return lowest != LogLevel::off && level >= lowest;
}

std::expected<LogFilter, std::string> parse_log_filter(std::string_view text) {
    LogFilter filter;
    for (const auto part : std::views::split(text, ',')) {
        const auto directive = trim(std::string_view(part.begin(), part.end()));
        if (directive.empty()) continue;
        // Splits at the first '=', so "a=b=info" yields target "a" and the unknown level "b=info".
        // "a=" fails too, since an empty level matches no name.
        const auto equals = directive.find('=');
        if (equals == std::string_view::npos) {
            const auto level = parse_level(directive);
            if (!level) {
                return std::unexpected(
                    fmt::format("{} is neither a level (trace, debug, info, warn, error, off) "
                                "nor a target=level directive",
                                log_quoted(directive)));
            }
            // A later bare level replaces an earlier one: "info,a::b=debug,warn" ends with default
            // warn and debug for "a::b".
            filter.default_level = level;
            continue;
        }
        const auto target = trim(directive.substr(0, equals));
        const auto level_text = trim(directive.substr(equals + 1));
        if (target.empty()) {
            return std::unexpected(
                fmt::format("the directive {} names no target", log_quoted(directive)));
        }
        const auto level = parse_level(level_text);
        if (!level) {
            return std::unexpected(fmt::format("unknown level {} in the directive {}",
                                               log_quoted(level_text), log_quoted(directive)));
        }
        filter.target_levels.insert_or_assign(std::string(target), *level);
    }
    return filter;
}

LogSettings LogSettings::from_environment() {
    return {environment_value(filter_variable), environment_value("NO_COLOR")};
}

LogOutput::LogOutput(const LogSettings& settings, std::FILE* out, std::FILE* err)
    : filter_(filter_from(settings.filter, err)),
      sink_(line_sink(out, !settings.no_color || settings.no_color->empty())) {}

std::shared_ptr<spdlog::logger> LogOutput::logger_for(std::string_view target) const {
    // Each call makes a new logger that shares ownership of the sink, so it can outlive this
    // output. Without a sink, as in a default-constructed output, the logger has nowhere to write.
    auto logger = sink_ ? std::make_shared<spdlog::logger>(std::string(target), sink_)
                        : std::make_shared<spdlog::logger>(std::string(target));
    logger->set_level(spdlog_level(filter_.threshold(target)));
    return logger;
}

void setup_logging() {
    auto& log = process_log();
    std::call_once(log.installed, [&] {
        // Built before the lock is taken, so reading the environment and printing warnings do not
        // hold up threads in logger_for. If construction throws, call_once leaves the flag unset
        // and a later call tries again.
        LogOutput output(LogSettings::from_environment(), stdout, stderr);
        const std::lock_guard lock(log.mutex);
        log.output = std::move(output);
    });
}

std::shared_ptr<spdlog::logger> logger_for(std::string_view target) {
    auto& log = process_log();
    // Needed even though setup runs under call_once, because this function does not go through
    // that flag and could otherwise read the output while it is being replaced.
    const std::lock_guard lock(log.mutex);
    return log.output.logger_for(target);
}

}  // namespace orvessa::support
