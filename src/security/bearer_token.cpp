/*
 * Extracts the session token from either an authorization header or a query string. Neither
 * function compares the token with an expected one; that is left to the caller.
 */
#include "security/bearer_token.hpp"

#include "support/text.hpp"

namespace orvessa::security {

namespace {

constexpr std::string_view bearer_prefix = "Bearer ";

support::Refusal missing_token() { return {401, "Missing bridge session token"}; }

}  // namespace

std::expected<std::string, support::Refusal> bearer_token(
    std::optional<std::string_view> authorization) {
    if (!authorization || !support::is_printable_header_value(*authorization)) {
        return std::unexpected(missing_token());
    }
    // The outer trim comes first, so "  Bearer   abc " yields "abc", while "Bearer " shrinks to
    // "Bearer" and fails the prefix test.
    const auto value = support::trim(*authorization);
    if (!value.starts_with(bearer_prefix)) return std::unexpected(missing_token());
    const auto token = support::trim(value.substr(bearer_prefix.size()));
    if (token.empty()) return std::unexpected(missing_token());
    return std::string(token);
}

// Walks the items from left to right: "a=1&token=&token=x%20y" skips the first two and returns
// "x%20y".
std::optional<std::string> query_token(std::string_view query) {
    while (true) {
        const auto end = query.find('&');
        // When no "&" is left, end is npos and substr takes the whole rest as the last item.
        const auto item = query.substr(0, end);
        const auto equals = item.find('=');
        if (equals != std::string_view::npos && item.substr(0, equals) == "token") {
            const auto value = item.substr(equals + 1);
            // Trimming serves only the blank test; the value returned keeps its white space.
            if (!support::trim(value).empty()) return std::string(value);
        }
        if (end == std::string_view::npos) return std::nullopt;
        query.remove_prefix(end + 1);
    }
}

}  // namespace orvessa::security
