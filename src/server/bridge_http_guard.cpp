/*
 * Checks a request's Host, then its Origin, before a route handler may run, and puts the CORS
 * headers on the answers to allowed origins. Each failed check ends the request with its refusal,
 * so the handler is not called. OPTIONS requests are answered here and never reach the handler.
 * The CORS headers travel in one of two ways: as fields set on the handler's response, or, for
 * preflights, as ready-made lines kept per thread.
 */
#include "server/bridge_http_guard.hpp"

#include "security/header_checks.hpp"
#include "security/origin_policy.hpp"
#include "server/answer_bytes.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace orvessa::server {
namespace {

// The header lines of the CORS answer for one origin, made once on each thread that asks and
// kept for the life of the thread: the allowed origins are the few the policy names, so a
// preflight answer is written without building its fields again. Past the table's size
// (a policy with very many origins) the answer is built as any other.
std::optional<std::string_view> cached_cors_fields(std::string_view origin, bool private_network) {
    struct Entry {
        std::string origin;
        bool private_network = false;
        std::string fields;
    };
    // Entries are only added, never changed or moved, so a view of `fields` handed out earlier
    // stays valid; a container that moves its elements as it grows could break it. An origin asked
    // for both with and without private-network access takes two of the 16 places.
    thread_local std::array<Entry, 16> entries;
    thread_local std::size_t used = 0;
    for (std::size_t i = 0; i < used; ++i) {
        if (entries[i].origin == origin && entries[i].private_network == private_network) return entries[i].fields;
    }
    if (used == entries.size()) return std::nullopt;
    Response built;
    apply_cors_headers(built, origin, private_network);
    Entry& entry = entries[used++];
    entry.origin = origin;
    entry.private_network = private_network;
    append_fields(entry.fields, built);
    return entry.fields;
}

}  // namespace

// All three parameters are references, so the caller keeps them alive until the coroutine has
// finished, not just until its first suspension.
asio::awaitable<RouteAnswer> bridge_http_guard(const BridgeState& state, const RouteRequest& request,
                                               const RouteHandler& route) {
    const auto& http_request = request.http;
    if (auto lines = security::validate_host_line_count(http_request.count(http::field::host)); !lines) {
        co_return refusal_response(lines.error());
    }
    if (auto host = security::validate_host(printable_header(http_request, "host").value_or(""));
        !host) {
        co_return refusal_response(host.error());
    }
    if (http_request.count(http::field::origin) > 1) co_return refusal_response(security::forbidden_origin_refusal());
    const auto origin_header = printable_header(http_request, "origin");

    if (http_request.method() != http::verb::options) {
        // Without an Origin the policy is not asked, since it would refuse nullopt as "Missing
        // bridge origin"; the answer then carries no CORS headers.
        if (!origin_header) co_return co_await route(state, request);
        auto origin = state.origin_policy->allowed_origin(origin_header);
        if (!origin) co_return refusal_response(origin.error());
        // The origin is checked before the route runs, so a refused request has no effect.
        // `origin` still views the request's header after the wait, so the request must stay
        // unchanged until the CORS headers are set.
        auto answer = co_await route(state, request);
        apply_cors_headers(answer.response, *origin, false);
        co_return answer;
    }

    const bool private_network = security::private_network_requested(
        printable_header(http_request, "access-control-request-private-network"));
    std::optional<std::string_view> origin;
    if (origin_header) {
        auto allowed = state.origin_policy->allowed_origin(origin_header);
        if (!allowed) co_return refusal_response(allowed.error());
        origin = *allowed;
    }
    if (auto preflight = security::validate_preflight_request(
            printable_header(http_request, "access-control-request-method"),
            printable_header(http_request, "access-control-request-headers"));
        !preflight) {
        co_return refusal_response(preflight.error());
    }
    // Only an allowed origin gets CORS headers. A preflight without one that passes the checks
    // above gets a bare 204, whatever it asked about private networks.
    if (origin) co_return cors_response(204, *origin, private_network);
    co_return empty_response(204);
}

void apply_cors_headers(Response& response, std::string_view origin, bool private_network) {
    const bool has_control = std::any_of(origin.begin(), origin.end(), [](char ch) {
        // The cast keeps bytes from 0x80 up out of the control range: where char is signed, 0xE9
        // would be -23 and count as below 0x20. An origin with a control character, such as a line
        // break, is left out of the answer, while the other headers are still set.
        const auto b = static_cast<unsigned char>(ch);
        return b < 0x20 || b == 0x7F;
    });
    if (!has_control) response.set("access-control-allow-origin", origin);
    response.set("access-control-allow-methods", "GET, POST, OPTIONS");
    response.set("access-control-allow-headers", "Authorization, Content-Type");
    response.set("access-control-max-age", "600");
    response.set("vary", "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
    if (private_network) response.set("access-control-allow-private-network", "true");
}

RouteAnswer cors_response(unsigned status, std::string_view origin, bool private_network) {
    auto answer = empty_response(status);
    if (auto fields = cached_cors_fields(origin, private_network)) {
        // Preset lines are written right after the status line and are not among the response's
        // fields: looking there does not find them, and setting the same header again would send
        // it twice.
        answer.preset_fields = *fields;
    } else {
        apply_cors_headers(answer.response, origin, private_network);
    }
    return answer;
}

bool transfer_coding_accepted(const Request& head) {
    const auto [first, end] = head.equal_range(http::field::transfer_encoding);
    if (first == end) return true;
    std::vector<std::string_view> lines;
    // equal_range yields the lines in the order received, which decides the outcome: "gzip"
    // followed by "chunked" ends in chunked and is accepted, the reverse is not. The views point
    // into `head` and are used only during this call.
    for (auto line = first; line != end; ++line) lines.push_back(line->value());
    return security::framed_by_chunked_coding(lines);
}

}  // namespace orvessa::server
