/*
 * Decides whether a request's Origin may call the bridge. The policy is put together from the
 * built-in origins, a comma-separated list and one extension ID, the last two trimmed first. A
 * request's Origin is then trimmed, stripped of trailing slashes and compared with one store
 * alone: the extension origin when it starts with the extension scheme, the set otherwise.
 */
#include "security/origin_policy.hpp"

#include "support/text.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ranges>

namespace orvessa::security {
namespace {

constexpr std::string_view extension_scheme = "chrome-extension://";
constexpr std::size_t extension_id_length = 32;

constexpr std::array<const char*, 5> built_in_origins = {
    "http://127.0.0.1:8081", "http://localhost:8081", "http://127.0.0.1:8082",
    "http://localhost:8082", ORVESSA_HOSTED_CONFIGURATOR_ORIGIN,
};

support::Refusal forbidden(std::string message) { return {403, std::move(message)}; }

// The value of an environment variable, or nullopt when it is unset or not valid UTF-8.
std::optional<std::string_view> utf8_environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !support::is_valid_utf8(value)) return std::nullopt;
    // A view into the environment's own storage, so from_values copies what it keeps.
    return std::string_view(value);
}

// An extension ID is 32 letters from a to p (after trimming and lower-casing).
std::optional<std::string> extension_origin_for(std::string_view raw_id) {
    const std::string id = support::ascii_lower(support::trim(raw_id));
    const bool well_formed = id.size() == extension_id_length &&
                             std::ranges::all_of(id, [](char c) { return c >= 'a' && c <= 'p'; });
    if (!well_formed) return std::nullopt;
    return std::string(extension_scheme) + id;
}

}  // namespace

support::Refusal forbidden_origin_refusal() { return forbidden("Forbidden bridge origin"); }

OriginPolicy OriginPolicy::from_default_sources() {
    return from_values(utf8_environment_value("ORVESSA_BRIDGE_ALLOWED_ORIGINS"),
                       utf8_environment_value("ORVESSA_BRIDGE_CHROME_EXTENSION_ID"));
}

OriginPolicy OriginPolicy::from_values(std::optional<std::string_view> allowed_origins_env,
                                       std::optional<std::string_view> extension_id_env) {
    OriginPolicy policy;
    policy.allowed_origins.insert(built_in_origins.begin(), built_in_origins.end());
    if (allowed_origins_env) {
        // Empty items are skipped: "a,,b" adds a and b, and an origin listed twice or already
        // built in stays in the set once.
        for (const auto part : std::views::split(*allowed_origins_env, ',')) {
            const auto item = support::trim(std::string_view(part.begin(), part.end()));
            if (!item.empty()) policy.allowed_origins.emplace(item);
        }
    }
    // The default ID steps in only for nullopt. A malformed value leaves chrome_extension_origin
    // empty, and then no extension is allowed.
    policy.chrome_extension_origin =
        extension_origin_for(extension_id_env.value_or(ORVESSA_DEFAULT_EXTENSION_ID));
    return policy;
}

std::expected<std::string_view, support::Refusal> OriginPolicy::allowed_origin(
    std::optional<std::string_view> origin) const {
    std::string_view text = origin ? support::trim(*origin) : std::string_view();
    if (text.empty()) return std::unexpected(forbidden("Missing bridge origin"));

    while (text.ends_with('/')) text.remove_suffix(1);
    if (std::ranges::all_of(text, [](char c) { return c == '*'; })) {
        return std::unexpected(forbidden("Wildcard bridge origin rejected"));
    }

    const bool allowed = text.starts_with(extension_scheme)
                             ? chrome_extension_origin == text
                             : allowed_origins.contains(text);
    if (!allowed) return std::unexpected(forbidden_origin_refusal());
    return text;
}

}  // namespace orvessa::security
