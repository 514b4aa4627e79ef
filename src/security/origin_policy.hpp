#pragma once

#include "support/refusal.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace orvessa::security {

// Which web origins may call the bridge: the built-in configurator origins, those added by
// ORVESSA_BRIDGE_ALLOWED_ORIGINS, and at most one Chrome extension origin. Built once at
// start-up and never changed afterwards.
struct OriginPolicy {
    // Lets the set be searched with a string_view, without building a string per request.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    // Compared byte for byte with the normalised request origin.
    std::unordered_set<std::string, TextHash, std::equal_to<>> allowed_origins;
    // "chrome-extension://" followed by a 32-letter extension ID, when one is allowed.
    std::optional<std::string> chrome_extension_origin;

    // Reads ORVESSA_BRIDGE_ALLOWED_ORIGINS and ORVESSA_BRIDGE_CHROME_EXTENSION_ID; a value that
    // is not valid UTF-8 counts as unset. Never fails.
    static OriginPolicy from_default_sources();

    // Builds the policy from the raw values of the two variables (nullopt when unset).
    static OriginPolicy from_values(std::optional<std::string_view> allowed_origins_env,
                                    std::optional<std::string_view> extension_id_env);

    // The normalised origin (trimmed, trailing slashes removed; a view into `origin`) when it
    // is allowed, otherwise the 403 refusal. `origin` is nullopt when the header is absent or
    // not printable.
    std::expected<std::string_view, support::Refusal> allowed_origin(
        std::optional<std::string_view> origin) const;
};

// The refusal of an origin the policy does not allow: 403 "Forbidden bridge origin". A request
// with several Origin lines gets it as well: it names no one origin that could be checked and
// echoed, and which of its lines a browser or a proxy meant is anybody's guess.
support::Refusal forbidden_origin_refusal();

}  // namespace orvessa::security
