#pragma once

#include "server/http_types.hpp"

#include <string_view>

namespace orvessa::server {

// Sets the CORS headers for an allowed origin, replacing any of the same name.
void apply_cors_headers(Response& response, std::string_view origin, bool private_network);

// An empty answer with the status and the CORS headers, ready-made (RouteAnswer::preset_fields)
// for the origins seen before on this thread.
RouteAnswer cors_response(unsigned status, std::string_view origin, bool private_network);

}  // namespace orvessa::server
