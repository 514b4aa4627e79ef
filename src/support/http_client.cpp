#include "support/http_client.hpp"

#include "support/text.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <deque>
#include <memory>

namespace orvessa::support {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Answers of real servers carry far less; Beast's default of 8 KiB is tight for some devices.
constexpr std::uint32_t header_limit = 64 * 1024;

// One open connection, the bytes read from it beyond the last answer (none, when reusable),
// and the one timer that limits whatever is pending on it. Its only owner is the request using
// it, or the client while it is idle; the timer's handler holds a weak reference, so a
// connection dropped while the timer's completion is queued is left alone.
struct Link {
    Link(const asio::any_io_executor& executor, const tcp::endpoint& endpoint)
        : socket(executor), timer(executor), endpoint(endpoint) {}

    tcp::socket socket;
    beast::flat_buffer buffer;
    asio::steady_timer timer;
    tcp::endpoint endpoint;
    // Counts the limits set, so that the completion of a limit already lifted is told apart.
    unsigned limits = 0;
    // The limit passed before what it limited had finished; the socket is closed then.
    bool expired = false;
};
using Connection = std::shared_ptr<Link>;

// Limits what is pending on the connection, and everything started on it until the limit is
// lifted or set anew, to `deadline`. When the deadline passes first, the socket is closed: a
// pending operation ends at once, and any started later fails.
void limit(const Connection& link, Clock::time_point deadline) {
    const unsigned round = ++link->limits;
    link->timer.expires_at(deadline);
    link->timer.async_wait([weak = std::weak_ptr<Link>(link), round](const error_code& ec) {
        const auto expired = weak.lock();
        if (ec || !expired || expired->limits != round) return;
        expired->expired = true;
        error_code ignored;
        expired->socket.close(ignored);
    });
}

// Lifts the limit once nothing is pending on the connection.
void lift_limit(Link& link) {
    ++link.limits;
    link.timer.cancel();
}

// A failed attempt; `resendable` when it broke on a connection the server had already closed,
// before any byte of the answer arrived.
struct AttemptFailure {
    HttpFailure failure;
    bool resendable = false;
};

std::string endpoint_text(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address().to_string();
    const auto port = std::to_string(endpoint.port());
    return endpoint.address().is_v6() ? "[" + address + "]:" + port : address + ":" + port;
}

HttpFailure failure_of(const error_code& ec, const Link& link, std::string_view during) {
    const auto& endpoint = link.endpoint;
    if (link.expired) {
        return {HttpFailureKind::timed_out, std::string(during) + " " + endpoint_text(endpoint) + " timed out"};
    }
    if (ec == http::error::body_limit) {
        return {HttpFailureKind::body_too_large,
                "the answer of " + endpoint_text(endpoint) + " is larger than the body limit"};
    }
    return {HttpFailureKind::transport,
            std::string(during) + " " + endpoint_text(endpoint) + " failed: " + ec.message()};
}

// The peer closed the connection (or reset it) without a word: the typical end of a kept-alive
// connection that the server dropped while the request was on its way.
bool is_closed_by_peer(const error_code& ec) {
    return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
           ec == asio::error::broken_pipe;
}

// An idle connection can be reused only while the server has neither closed it nor sent
// anything unasked; either would be readable now.
bool is_quiet(Link& link) {
    char byte;
    const auto n = ::recv(link.socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

std::string basic_authorization(const BasicCredentials& credentials) {
    const std::string pair = credentials.user + ":" + credentials.password;
    namespace base64 = boost::beast::detail::base64;
    std::string encoded(base64::encoded_size(pair.size()), '\0');
    encoded.resize(base64::encode(encoded.data(), pair.data(), pair.size()));
    return "Basic " + encoded;
}

http::request<http::string_body> message_of(HttpRequest& request) {
    http::request<http::string_body> message{request.method, request.target, 11};
    message.set(http::field::host, request.host);
    for (const auto& [name, value] : request.headers) message.insert(name, value);
    if (request.credentials) message.set(http::field::authorization, basic_authorization(*request.credentials));
    message.body() = std::move(request.body);
    message.prepare_payload();
    return message;
}

HttpAnswer answer_of(http::response<http::string_body>&& response) {
    HttpAnswer answer;
    answer.status = response.result_int();
    for (const auto& field : response) {
        answer.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    answer.body = std::move(response.body());
    return answer;
}

}  // namespace

std::optional<std::string_view> HttpAnswer::header(std::string_view name) const {
    const auto it = std::ranges::find_if(headers, [&](const auto& field) { return iequals_ascii(field.first, name); });
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

struct HttpClient::Impl {
    asio::any_io_executor executor;
    HttpClientSettings settings;
    // The connections of the last finished exchanges that the server left open, newest last.
    std::deque<Connection> idle;

    // The newest kept connection to `endpoint` that the server has not closed meanwhile; the
    // ones it closed are dropped on the way.
    Connection take_idle(const tcp::endpoint& endpoint) {
        while (!idle.empty()) {
            auto newest = std::find_if(idle.rbegin(), idle.rend(),
                                       [&](const Connection& kept) { return kept->endpoint == endpoint; });
            if (newest == idle.rend()) return nullptr;
            Connection connection = std::move(*newest);
            idle.erase(std::next(newest).base());
            if (is_quiet(*connection)) return connection;
        }
        return nullptr;
    }

    void keep_idle(Connection connection) {
        idle.push_back(std::move(connection));
        while (idle.size() > std::max<std::size_t>(settings.kept_connections, 1)) idle.pop_front();
    }

    asio::awaitable<std::expected<Connection, HttpFailure>> connect(const tcp::endpoint& endpoint,
                                                                    Clock::time_point started) {
        auto deadline = Clock::now() + settings.connect_timeout;
        if (settings.request_timeout_start == TimeoutStart::connecting) {
            deadline = std::min(deadline, started + settings.request_timeout);
        }
        auto connection = std::make_shared<Link>(executor, endpoint);
        limit(connection, deadline);
        const auto [ec] = co_await connection->socket.async_connect(endpoint, use_tuple);
        if (ec) {
            auto failure = failure_of(ec, *connection, "connecting to");
            if (failure.kind == HttpFailureKind::transport) failure.kind = HttpFailureKind::connect_failed;
            co_return std::unexpected(std::move(failure));
        }
        co_return connection;
    }

    // One request and its answer on an open connection, all of it under the request limit. On
    // success the connection is either ready for the next request or marked spent by `reusable`.
    asio::awaitable<std::expected<HttpAnswer, AttemptFailure>> exchange(const Connection& connection,
                                                                         const http::request<http::string_body>& message,
                                                                         Clock::time_point started, bool& reusable) {
        reusable = false;
        const auto from = settings.request_timeout_start == TimeoutStart::connecting ? started : Clock::now();
        limit(connection, from + settings.request_timeout);
        Link& link = *connection;

        const auto [write_ec, written] = co_await http::async_write(link.socket, message, use_tuple);
        if (write_ec) {
            co_return std::unexpected(AttemptFailure{failure_of(write_ec, link, "sending to"),
                                                     !link.expired && is_closed_by_peer(write_ec)});
        }

        http::response_parser<http::string_body> parser;
        parser.header_limit(header_limit);
        parser.body_limit(settings.body_limit);
        parser.skip(message.method() == http::verb::head);

        const auto [header_ec, header_bytes] =
            co_await http::async_read_header(link.socket, link.buffer, parser, use_tuple);
        if (header_ec) {
            const bool nothing_arrived = !parser.got_some() && link.buffer.size() == 0;
            co_return std::unexpected(AttemptFailure{failure_of(header_ec, link, "reading from"),
                                                     !link.expired && nothing_arrived && is_closed_by_peer(header_ec)});
        }
        if (!parser.is_done()) {
            const auto [body_ec, body_bytes] = co_await http::async_read(link.socket, link.buffer, parser, use_tuple);
            if (body_ec) {
                auto failure = failure_of(body_ec, link, "reading the body from");
                failure.in_body = true;
                co_return std::unexpected(AttemptFailure{std::move(failure)});
            }
        }
        lift_limit(link);
        reusable = !link.expired && parser.get().keep_alive() && !parser.need_eof() && link.buffer.size() == 0;
        co_return answer_of(parser.release());
    }

    asio::awaitable<HttpResult> send(HttpRequest request) {
        const auto started = Clock::now();
        const tcp::endpoint endpoint{request.endpoint.address, request.endpoint.port};
        const auto message = message_of(request);

        // Owned by this frame for the whole exchange: leaving early, failing or being destroyed
        // closes it; only a cleanly finished exchange hands it back.
        Connection connection = take_idle(endpoint);
        const bool reused = connection != nullptr;
        for (bool first = true;; first = false) {
            if (!connection) {
                auto opened = co_await connect(endpoint, started);
                if (!opened) co_return std::unexpected(std::move(opened.error()));
                connection = std::move(*opened);
            }
            bool reusable = false;
            auto outcome = co_await exchange(connection, message, started, reusable);
            if (outcome) {
                if (reusable) keep_idle(std::move(connection));
                co_return std::move(*outcome);
            }
            if (!(first && reused && outcome.error().resendable)) co_return std::unexpected(outcome.error().failure);
            connection.reset();
        }
    }
};

HttpClient::HttpClient(asio::any_io_executor executor, HttpClientSettings settings)
    : impl_(std::make_unique<Impl>(Impl{std::move(executor), settings, {}})) {}

HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

asio::awaitable<HttpResult> HttpClient::send(HttpRequest request) { return impl_->send(std::move(request)); }

}  // namespace orvessa::support
