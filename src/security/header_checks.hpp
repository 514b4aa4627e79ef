#pragma once

#include "support/refusal.hpp"

#include <expected>
#include <optional>
#include <string_view>

namespace orvessa::security {

// The request guard's checks of single headers: the Host of every request and the
// Access-Control-Request-* headers of a CORS preflight (OPTIONS) request.

// Guards against DNS rebinding: the only Host the bridge answers is "127.0.0.1:38950"
// (surrounding white space ignored, letters compared without regard to case). Pass "" when
// the header is absent or not printable. Refuses with 403 "Forbidden bridge host".
std::expected<void, support::Refusal> validate_host(std::string_view host);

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
