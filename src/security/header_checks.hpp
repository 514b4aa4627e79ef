#pragma once

#include "support/refusal.hpp"

#include <expected>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace orvessa::security {

// The request guard's checks of single headers: the Host of every request, the
// Access-Control-Request-* headers of a CORS preflight (OPTIONS) request, and how the body of a
// request is framed.

// Guards against DNS rebinding: the only Host the bridge answers is its listen address,
// support::listen_authority (surrounding white space ignored, letters compared without regard
// to case). Pass "" when the header is absent or not printable. Refuses with 403 "Forbidden
// bridge host".
std::expected<void, support::Refusal> validate_host(std::string_view host);

// A request names its host once. With several Host lines, which of them a proxy and which the
// bridge would take may differ, so such a request is malformed whatever the lines say: refuses
// more than one line with 400 "Duplicate bridge host", before the host itself is looked at.
std::expected<void, support::Refusal> validate_host_line_count(std::size_t host_lines);

// True when a request's body is framed by the chunked coding, or when it has no Transfer-Encoding
// at all (`lines` empty, the values of its Transfer-Encoding lines in order). The lines make one
// list of codings, separated by commas; the last one must be "chunked" (any letter case), since
// only then does the body have an end the bridge can find. With another last coding (identity,
// xchunked, "chunked, identity"), what follows the head could be taken for the body or for the
// next request alike: such a request is refused with 400 and its connection closed.
bool framed_by_chunked_coding(std::span<const std::string_view> lines);

// The preflight checks below take the value of one request header each, nullopt when the
// header is absent or not printable.

// True when `access-control-request-private-network` asks for private-network access: its
// trimmed value is "true" in any letter case.
bool private_network_requested(std::optional<std::string_view> header_value);

// Accepts a preflight whose `access-control-request-method` (when present) is GET, POST or
// OPTIONS in any case, and whose `access-control-request-headers` (when present) lists only
// Content-Type and Authorization. Refuses with 403 "Forbidden bridge CORS method" or
// "Forbidden bridge CORS header".
std::expected<void, support::Refusal> validate_preflight_request(
    std::optional<std::string_view> request_method,
    std::optional<std::string_view> request_headers);

}  // namespace orvessa::security
