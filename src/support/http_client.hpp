#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/verb.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvessa::support {

// Where the request time-out starts counting.
enum class TimeoutStart {
    connecting,  // from the start of the request, so connecting is part of it
    sending,     // from the moment the request is sent; connecting has only its own limit
};

struct HttpClientSettings {
    // Limit for opening a connection.
    std::chrono::milliseconds connect_timeout;
    // Limit for the whole exchange, up to the last byte of the body.
    std::chrono::milliseconds request_timeout;
    TimeoutStart request_timeout_start;
    // Largest body accepted, in bytes; a body of exactly this size is accepted.
    std::size_t body_limit;
    // Idle connections kept for later requests: as many as requests run at once to one server.
    std::size_t kept_connections = 1;
};

// A resolved peer: the client never resolves names.
struct HttpEndpoint {
    boost::asio::ip::address address;
    std::uint16_t port = 0;
};

struct BasicCredentials {
    std::string user;
    std::string password;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    boost::beast::http::verb method = boost::beast::http::verb::get;
    HttpEndpoint endpoint{};
    // The Host header, sent exactly as given (it may name a host other than the endpoint).
    std::string host{};
    // The request target, for example "/api/".
    std::string target{};
    // Further headers, sent in this order after Host.
    HttpHeaders headers{};
    // Sent with a Content-Length when not empty or when the method is POST or PUT.
    std::string body{};
    // When present, sent as an `Authorization: Basic` header.
    std::optional<BasicCredentials> credentials{};
};

struct HttpAnswer {
    unsigned status = 0;
    // Header names as the server wrote them, in the order received.
    HttpHeaders headers{};
    std::string body{};

    // The value of the first header of this name, in any letter case.
    std::optional<std::string_view> header(std::string_view name) const;
};

enum class HttpFailureKind {
    connect_failed,  // the connection could not be opened (refused, unreachable, ...)
    timed_out,       // the connect or request time-out expired
    transport,       // sending or reading failed, or the answer was not HTTP
    body_too_large,  // the body would pass the body limit
};

// A failed request. The detail names the endpoint and the cause; it never carries a header
// or body of the request, so credentials cannot leak into it.
struct HttpFailure {
    HttpFailureKind kind;
    std::string detail;
    // Set when the answer's head had arrived and the failure struck while its body was read:
    // a server that starts an answer and breaks off is told apart from one never reached.
    bool in_body = false;
};

using HttpResult = std::expected<HttpAnswer, HttpFailure>;

// A small HTTP/1.1 client without TLS, proxies or redirects: every request goes straight to
// its endpoint, and a 3xx answer is returned as it is. The body is read piece by piece and
// the request stops as soon as it would pass the body limit.
//
// The client keeps idle connections, those of the last exchanges the server left open (at most
// `kept_connections`, the oldest closed first), for the next requests to the same endpoint
// (sequential calls to one server share a connection, concurrent ones a few).
// Before one is reused it is checked: one the server has closed is replaced by a new one. If a
// reused connection still breaks before any byte of the answer arrived (the server closed it
// as the request went out), the request is sent once more on a new connection; a request is
// never resent after part of its answer arrived, after a time-out or after cancellation.
//
// Requests may run concurrently; each uses a connection of its own. All of them must run on
// the client's executor, and the client must outlive them. Cancelling a request (per-operation
// cancellation, or destroying the coroutine) closes its connection. Destroying the client
// closes the connections it keeps.
class HttpClient {
public:
    HttpClient(boost::asio::any_io_executor executor, HttpClientSettings settings);
    ~HttpClient();
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;

    boost::asio::awaitable<HttpResult> send(HttpRequest request);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvessa::support
