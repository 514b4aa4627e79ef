#pragma once

#include "support/refusal.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvessa::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Takes over the connection after a 101 answer was written (the WebSocket stream). The
// buffer holds any bytes the client sent after its request.
using UpgradeHandler = std::function<asio::awaitable<void>(asio::ip::tcp::socket, beast::flat_buffer)>;

// What a route answers: the response and, for an accepted upgrade, the task that takes over
// the connection once the response is written. A fixed answer may bring its header lines
// ready-made in `preset_fields` ("name: value\r\n" each, written before the fields of
// `response`), in storage that outlives the answer, so that nothing is built per request.
struct RouteAnswer {
    Response response;
    UpgradeHandler upgrade;
    std::string_view preset_fields{};
};

// One request as a route sees it.
struct RouteRequest {
    const Request& http;
    std::string_view query;              // the text after "?", undecoded; empty when absent
    std::vector<std::string> params;     // {id}, {package}: percent-decoded, in path order
    bool body_too_large = false;         // the body went past the reader's limit and was not read
};

// The value of a request header when it is present and printable (only tabs and 0x20..0x7E),
// else none: an unprintable value counts as an absent header.
std::optional<std::string_view> printable_header(const Request& request, std::string_view name);

// The plain-text error answer: status and a body that is exactly the message.
RouteAnswer error_response(unsigned status, std::string message);

// The error answer of a refusal: its status and its message.
RouteAnswer refusal_response(const support::Refusal& refusal);

// A 200 answer with a JSON document already written as text.
RouteAnswer json_response(std::string json_text);

// An answer with a status and no body.
RouteAnswer empty_response(unsigned status);

}  // namespace orvessa::server
