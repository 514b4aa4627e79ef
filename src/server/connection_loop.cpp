#include "server/connection_loop.hpp"

#include "server/answer_bytes.hpp"
#include "server/bridge_http_guard.hpp"
#include "server/json_body.hpp"
#include "support/bridge_busy.hpp"
#include "support/race_timer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>

namespace orvessa::server {
namespace {

using asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t max_header_bytes = 16 * 1024;
// What a connection buffers at most: a head and what came with it. A head past its limit is
// refused (431) before the buffer is full, so a full buffer means a line of a body's framing
// (a chunk line, its extensions, a trailer) longer than a head may be.
constexpr std::size_t max_buffered_bytes = 2 * max_header_bytes;
using RequestParser = http::request_parser<http::string_body>;

// Writes the answer with one gathered write: the header from `header` (this connection's
// buffer, reused from answer to answer) and the body where it is.
asio::awaitable<bool> write_answer(tcp::socket& socket, Response& response, bool head, std::string& header,
                                   std::string_view preset_fields = {}) {
    header.clear();
    append_answer_header(header, response, preset_fields);
    const std::array<asio::const_buffer, 2> bytes{asio::buffer(header),
                                                  head ? asio::const_buffer{} : asio::buffer(response.body())};
    auto [ec, written] = co_await asio::async_write(socket, bytes, use_tuple);
    co_return !ec;
}

// After refusing a request that was not read to its end, the client may still be sending it.
// Closing at once would reset the connection and the client could lose the answer, so read
// and discard what still comes, for a bounded time and amount, before closing.
asio::awaitable<void> discard_unread_input(tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    auto drain = [&socket]() -> asio::awaitable<void> {
        std::array<char, 16 * 1024> scratch;
        for (std::size_t total = 0; total < 4 * max_request_body_bytes;) {
            auto [ec, n] = co_await socket.async_read_some(asio::buffer(scratch), use_tuple);
            if (ec) co_return;
            total += n;
        }
    };
    asio::steady_timer limit{socket.get_executor(), std::chrono::seconds(2)};
    auto drained = drain();
    co_await support::race_timer(std::move(drained), limit, support::TimerEnds::at_expiry_or_cancellation);
}

asio::awaitable<void> refuse_unreadable(tcp::socket& socket, http::status status, std::string& header) {
    Response response{status, 11};
    response.keep_alive(false);
    if (co_await write_answer(socket, response, false, header)) co_await discard_unread_input(socket);
}

// Completes when the client closes or resets the connection while its request is handled.
// Bytes it sends meanwhile (a pipelined request) stay in the socket for the next read; once
// such bytes are there a close cannot be seen without reading them, so watching stops.
asio::awaitable<void> client_gone(tcp::socket& socket) {
    for (;;) {
        auto [ec] = co_await socket.async_wait(tcp::socket::wait_read, use_tuple);
        if (ec) co_return;
        char byte;
        const auto n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) break;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) co_return;
    }
    asio::steady_timer until_answered{socket.get_executor(), asio::steady_timer::time_point::max()};
    co_await until_answered.async_wait(use_tuple);
}

// Offers `parser` what `buffer` holds and reads more from the socket while it needs more, until
// `done(parser)`. The buffer holds at most its maximum, so a line of the framing that does not
// end within it (a request line or field, a chunk line with its extensions, a trailer) ends the
// read with buffer_overflow instead of growing it; and the parser may take at most `most` bytes
// in all (`parsed` counts them), or the read ends with body_limit. `reading_again` is called
// before every read from the socket but the first: the client sent something, and more of it is
// awaited.
template <class Done, class ReadingAgain>
asio::awaitable<boost::system::error_code> read_until(tcp::socket& socket, beast::flat_buffer& buffer,
                                                      RequestParser& parser, Done done, ReadingAgain reading_again,
                                                      std::size_t most, std::size_t& parsed) {
    for (bool has_read = false;;) {
        if (done(parser)) co_return boost::system::error_code{};
        if (buffer.size() > 0) {
            boost::system::error_code ec;
            const auto used = parser.put(buffer.data(), ec);
            buffer.consume(used);
            parsed += used;
            if (parsed > most) co_return http::error::body_limit;
            if (ec && ec != http::error::need_more) co_return ec;
            if (used > 0 && buffer.size() > 0) continue;
            if (done(parser)) co_return boost::system::error_code{};
        }
        const std::size_t room = beast::read_size(buffer, 65536);
        if (room == 0) co_return http::error::buffer_overflow;
        if (has_read) reading_again();
        auto [ec, n] = co_await socket.async_read_some(buffer.prepare(room), use_tuple);
        buffer.commit(n);
        has_read = true;
        if (ec == asio::error::eof) {
            if (!parser.got_some()) co_return http::error::end_of_stream;
            // A message that ends with the connection is complete; any other is not.
            boost::system::error_code at_end;
            parser.put_eof(at_end);
            co_return at_end;
        }
        if (ec) co_return ec;
    }
}

bool client_left(const boost::system::error_code& ec) {
    return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset;
}

}  // namespace

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<const Router> router, ServedBy worker) {
    using namespace asio::experimental::awaitable_operators;
    Serving& serving = (*worker).serving;
    // At most one head and what came with it: a framing line that does not end within it is
    // refused, not buffered.
    beast::flat_buffer buffer{max_buffered_bytes};
    std::string header;
    for (;;) {
        // A fresh parser for every request: a parser holds one message only.
        RequestParser parser;
        parser.header_limit(max_header_bytes);
        parser.body_limit(max_request_body_bytes);

        boost::system::error_code ec;
        std::size_t parsed = 0;
        {
            // Idle until the request's first bytes come, then in its head, which must be
            // complete within the head time limit.
            std::optional<WaitingConnections::Wait> waiting;
            bool in_head = buffer.size() > 0;
            if (in_head) {
                waiting.emplace((*worker).head, socket);
            } else {
                waiting.emplace((*worker).idle, socket);
            }
            auto started = [&] {
                if (in_head) return;
                in_head = true;
                waiting.reset();
                waiting.emplace((*worker).head, socket);
            };
            parser.eager(false);
            auto head_done = [](const RequestParser& p) { return p.is_header_done(); };
            ec = co_await read_until(socket, buffer, parser, head_done, started, SIZE_MAX, parsed);
        }
        // Closed while it waited, to free its descriptor or at its time limit.
        if (!socket.is_open()) co_return;
        // A declared length past the limit is refused as soon as the header is complete.
        bool body_too_large = ec == http::error::body_limit;
        if (body_too_large) ec = {};
        if (ec == http::error::header_limit) co_return co_await refuse_unreadable(socket, http::status::request_header_fields_too_large, header);
        if (client_left(ec)) co_return;
        if (ec) co_return co_await refuse_unreadable(socket, http::status::bad_request, header);
        // A body whose end cannot be found is never read, not even as the next request.
        if (!transfer_coding_accepted(parser.get())) co_return co_await refuse_unreadable(socket, http::status::bad_request, header);

        if (!body_too_large && parser.get()[http::field::expect] == "100-continue" && !parser.is_done()) {
            static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
            auto [write_ec, written] = co_await asio::async_write(socket, asio::buffer(go_on), use_tuple);
            if (write_ec) co_return;
        }
        if (!body_too_large && !parser.is_done()) {
            // The body's bytes as sent count toward its limit, chunk lines and extensions
            // included, with the size of a head to spare for the framing of an honest body.
            WaitingConnections::Wait stalling{(*worker).body, socket};
            parser.eager(true);
            std::size_t body_bytes = 0;
            auto body_done = [](const RequestParser& p) { return p.is_done(); };
            auto progressed = [&stalling] { stalling.renew(); };
            ec = co_await read_until(socket, buffer, parser, body_done, progressed,
                                     max_request_body_bytes + max_header_bytes, body_bytes);
        }
        if (!socket.is_open()) co_return;
        if (ec == http::error::body_limit) {
            body_too_large = true;
        } else if (client_left(ec)) {
            co_return;
        } else if (ec) {
            co_return co_await refuse_unreadable(socket, http::status::bad_request, header);
        }

        Request request = parser.release();
        RouteAnswer answer;
        if (request.method() == http::verb::options) {
            // Preflights are answered by the guard without waiting on anything.
            answer = co_await router->dispatch(request, body_too_large);
        } else {
            // A client that goes away abandons its request: the handler is cancelled where it
            // waits, which kills the adb child it may be waiting for.
            auto handled = co_await (router->dispatch(request, body_too_large) || client_gone(socket));
            if (handled.index() == 1) co_return;
            answer = std::get<0>(std::move(handled));
        }
        bool upgrading = answer.upgrade && answer.response.result() == http::status::switching_protocols;
        // An upgrade past the cap on event streams is refused; the open streams go on.
        if (upgrading && !serving.claim_stream()) {
            answer = refusal_response(support::bridge_busy());
            upgrading = false;
        }
        const bool keep_alive = request.keep_alive() && !body_too_large && !upgrading;
        answer.response.version(request.version());
        if (!upgrading) answer.response.keep_alive(keep_alive);

        const bool head = request.method() == http::verb::head;
        if (upgrading) {
            StreamSlot stream{serving};
            if (!co_await write_answer(socket, answer.response, head, header, answer.preset_fields)) co_return;
            // The stream lives on in this frame: it keeps no header buffer.
            header = std::string{};
            auto upgraded = answer.upgrade(std::move(socket), std::move(buffer));
            co_return co_await std::move(upgraded);
        }
        if (!co_await write_answer(socket, answer.response, head, header, answer.preset_fields)) co_return;
        if (body_too_large) co_return co_await discard_unread_input(socket);
        if (!keep_alive) break;
    }
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace orvessa::server
