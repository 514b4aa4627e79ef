/*
 * Plays a fixed list of request bodies as POSTs over one TCP connection, strictly one at a time:
 * write, read the whole answer, check its status, go on.
 */
#include "raw_replay.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <cstdio>
#include <cstdlib>

namespace orvessa::bench {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

asio::awaitable<void> replay(const Replay& replay, const std::vector<std::string>& bodies) {
    tcp::socket socket(co_await asio::this_coro::executor);
    co_await socket.async_connect({asio::ip::make_address(replay.address), replay.port}, asio::use_awaitable);
    socket.set_option(tcp::no_delay(true));
    // Lives across the loop, because a read may take in bytes past the end of an answer and the
    // next read must find them here.
    boost::beast::flat_buffer buffer;
    for (const auto& body : bodies) {
        http::request<http::string_body> request{http::verb::post, replay.target, 11};
        request.set(http::field::host, replay.host);
        for (const auto& [name, value] : replay.headers) request.insert(name, value);
        request.body() = body;
        request.prepare_payload();
        co_await http::async_write(socket, request, asio::use_awaitable);
        http::response_parser<http::string_body> parser;
        // Set anew for each answer, as each has its own parser. The default of 0 in Replay refuses
        // an answer with a body, so callers must set a limit.
        parser.body_limit(replay.body_limit);
        co_await http::async_read(socket, buffer, parser, asio::use_awaitable);
        if (parser.get().result_int() != 200) {
            std::fprintf(stderr, "replay: status %u\n", parser.get().result_int());
            std::exit(1);
        }
    }
}

}  // namespace orvessa::bench
