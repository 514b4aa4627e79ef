/*
 * Judges HTTP request header values by pure string comparison, keeping no state between calls. The
 * validators return an empty success or a refusal with its status and text, while the two
 * predicates return a plain bool and leave the reaction to the caller.
 */
#include "security/header_checks.hpp"

#include "support/product.hpp"
#include "support/text.hpp"

#include <ranges>
#include <string>

namespace orvessa::security {
namespace {

bool is_allowed_method(std::string_view method) {
    const std::string upper = support::ascii_upper(method);
    return upper == "GET" || upper == "POST" || upper == "OPTIONS";
}

bool is_allowed_header(std::string_view name) {
    const std::string lower = support::ascii_lower(name);
    return lower == "content-type" || lower == "authorization";
}

}  // namespace

std::expected<void, support::Refusal> validate_host(std::string_view host) {
    if (support::iequals_ascii(support::trim(host), support::listen_authority)) return {};
    return std::unexpected(support::Refusal{403, "Forbidden bridge host"});
}

// Zero lines pass as well; only a repeated host is refused here, with 400 rather than the 403 of a
// wrong host.
std::expected<void, support::Refusal> validate_host_line_count(std::size_t host_lines) {
    if (host_lines <= 1) return {};
    return std::unexpected(support::Refusal{400, "Duplicate bridge host"});
}

// The last coding named across all lines decides: "gzip, chunked" gives true, "chunked, gzip"
// false. No lines at all give true, but lines holding only blanks or commas leave `last` empty and
// give false.
bool framed_by_chunked_coding(std::span<const std::string_view> lines) {
    if (lines.empty()) return true;
    // Empty list items (",," or a blank line) name no coding and are skipped.
    std::string_view last;
    for (const auto line : lines) {
        for (const auto part : std::views::split(line, ',')) {
            const auto coding = support::trim(std::string_view(part.begin(), part.end()));
            if (!coding.empty()) last = coding;
        }
    }
    return support::iequals_ascii(last, "chunked");
}

bool private_network_requested(std::optional<std::string_view> header_value) {
    return header_value && support::iequals_ascii(support::trim(*header_value), "true");
}

std::expected<void, support::Refusal> validate_preflight_request(
    std::optional<std::string_view> request_method,
    std::optional<std::string_view> request_headers) {
    // An absent method passes, but a present blank one is refused, as it matches no allowed name.
    if (request_method) {
        const auto method = support::trim(*request_method);
        if (!is_allowed_method(method)) {
            return std::unexpected(support::Refusal{403, "Forbidden bridge CORS method"});
        }
    }
    if (request_headers) {
        for (const auto part : std::views::split(*request_headers, ',')) {
            const auto name = support::trim(std::string_view(part.begin(), part.end()));
            // For "Content-Type, , X-Test" the first name passes, the blank is skipped and the
            // third is refused.
            if (!name.empty() && !is_allowed_header(name)) {
                return std::unexpected(support::Refusal{403, "Forbidden bridge CORS header"});
            }
        }
    }
    return {};
}

}  // namespace orvessa::security
