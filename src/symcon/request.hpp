#pragma once

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <expected>
#include <string>

namespace orvessa::symcon {

// The body of an IP-Symcon catalog import: where the server is and its remote-access login.
struct Request {
    std::string host;      // host name or dotted IPv4 address, as the user typed it
    std::uint16_t port = 0;
    std::string email;     // the Basic authentication user
    std::string password;
};

// Reads the body; exactly the four members, with their types, are accepted. The failure says
// what is wrong, for the body reader's shape refusal.
std::expected<Request, std::string> read_request(const boost::json::value& body);

// True when the request passes every check made before the server is looked up: host text,
// port not 0, e-mail (1 to 320 bytes, no ":", no control character) and password (1 to 1024
// bytes, no carriage return, line feed or NUL).
bool valid_request(const Request& request);

}  // namespace orvessa::symcon
