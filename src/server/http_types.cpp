/*
 * Builds the answers that routes return and reads header values for them. The builders leave
 * `upgrade` empty, so none of these answers takes over the connection.
 */
#include "server/http_types.hpp"

#include "support/text.hpp"

namespace orvessa::server {

// The view points into the request's own header storage, so it must not outlive `request`. The
// first field of that name is the one checked.
std::optional<std::string_view> printable_header(const Request& request, std::string_view name) {
    const auto it = request.find(name);
    if (it == request.end()) return std::nullopt;
    const std::string_view value = it->value();
    if (!support::is_printable_header_value(value)) return std::nullopt;
    return value;
}

RouteAnswer error_response(unsigned status, std::string message) {
    // Beast writes the version as major times ten plus minor, so 11 is HTTP/1.1.
    Response response{static_cast<http::status>(status), 11};
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = std::move(message);
    return {std::move(response), {}};
}

RouteAnswer refusal_response(const support::Refusal& refusal) {
    return error_response(refusal.status, refusal.message);
}

RouteAnswer json_response(std::string json_text) {
    Response response{http::status::ok, 11};
    response.set(http::field::content_type, "application/json");
    response.body() = std::move(json_text);
    return {std::move(response), {}};
}

RouteAnswer empty_response(unsigned status) {
    return {Response{static_cast<http::status>(status), 11}, {}};
}

}  // namespace orvessa::server
