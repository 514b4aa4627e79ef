#pragma once

#include "support/refusal.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvessa::security {

// The session token of an `authorization` header of the form "Bearer <token>".
//
// `authorization` is the header's value, or nullopt when the request has none or it is not
// printable. The prefix "Bearer " is compared exactly (capital B, one space); white space around
// the whole value and around the token is ignored. Every refusal is
// 401 "Missing bridge session token".
std::expected<std::string, support::Refusal> bearer_token(
    std::optional<std::string_view> authorization);

// The session token a WebSocket client put in its query string: the value of the first item
// named exactly "token" whose value is not blank. The value is returned as written, without
// percent-decoding; items without "=" are skipped.
std::optional<std::string> query_token(std::string_view query);

}  // namespace orvessa::security
