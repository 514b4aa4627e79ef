/*
 * Puts the CORS headers on an answer for an origin the caller has already found allowed; the
 * origin policy is not consulted here.
 */
#include "server/cors.hpp"

#include <algorithm>

namespace orvessa::server {

void apply_cors_headers(Response& response, std::string_view origin, bool private_network) {
    // A control byte such as CR or LF must not reach a header line. The cast keeps bytes from 0x80
    // up from comparing as negative where char is signed.
    const bool has_control = std::any_of(origin.begin(), origin.end(), [](char ch) {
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
    apply_cors_headers(answer.response, origin, private_network);
    return answer;
}

}  // namespace orvessa::server
