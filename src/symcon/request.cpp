/*
 * Turns a JSON body into a Request and judges its values, as two separate steps. read_request
 * stops at the first member that is missing or of the wrong type; valid_request then looks only at
 * the contents.
 */
#include "symcon/request.hpp"

#include "support/strict_object.hpp"
#include "support/valid_host.hpp"

#include <algorithm>

namespace orvessa::symcon {

std::expected<Request, std::string> read_request(const boost::json::value& body) {
    auto members = support::StrictObject::open(body);
    if (!members) return std::unexpected(members.error());
    auto host = members->string("host");
    if (!host) return std::unexpected(host.error());
    auto port = members->u16("port");
    if (!port) return std::unexpected(port.error());
    auto email = members->string("email");
    if (!email) return std::unexpected(email.error());
    auto password = members->string("password");
    if (!password) return std::unexpected(password.error());
    if (auto done = members->finish(); !done) return std::unexpected(done.error());
    return Request{std::move(*host), *port, std::move(*email), std::move(*password)};
}

bool valid_request(const Request& request) {
    const auto& email = request.email;
    const auto& password = request.password;
    // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
    // control characters, refusing non-ASCII text.
    const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; };
    const auto line_break_or_nul = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
    // Basic authentication splits user and password at the first colon, so only the e-mail must be
    // free of colons.
    return support::valid_host(request.host) && request.port != 0 && !email.empty() && email.size() <= 320 &&
           email.find(':') == std::string::npos && !password.empty() && password.size() <= 1024 &&
           std::ranges::none_of(email, control) && std::ranges::none_of(password, line_break_or_nul);
}

}  // namespace orvessa::symcon
