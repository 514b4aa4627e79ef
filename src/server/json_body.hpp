#pragma once

#include "server/http_types.hpp"
#include "support/refusal.hpp"

#include <boost/json/value.hpp>

#include <cstddef>
#include <expected>
#include <string>

namespace orvessa::server {

// Largest request body a route reads; a larger one is refused unread.
inline constexpr std::size_t max_request_body_bytes = 2 * 1024 * 1024;

// Reads a route's JSON body, refusing in this order: a content type other than JSON (415),
// a body past the limit (413), text that is not JSON (400), an object with a member named
// twice at any depth (422). The shape is the route's to check, with `shape_refusal`.
std::expected<boost::json::value, support::Refusal> read_json_body(const RouteRequest& request);

// The 422 refusal of a body of the wrong shape; `detail` says what is wrong.
support::Refusal shape_refusal(const std::string& detail);

}  // namespace orvessa::server
