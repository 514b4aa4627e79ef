/*
 * Replays recorded request bodies over plain HTTP and looks at nothing in the answers but the
 * status. Both entry points use the same sending coroutine, which takes bodies through an index
 * passed by reference: one starts a single sender, the other several on one executor. The index
 * lives in the caller's frame, so the caller must wait for its senders before it returns. It has
 * no lock, so the executor must not run senders on two threads at once.
 */
#include "raw_replay.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace orvessa::bench {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Sends the bodies from `next` on, one at a time on one connection, until none is left.
asio::awaitable<void> replay_from(const Replay& replay, const std::vector<std::string>& bodies, std::size_t& next) {
    tcp::socket socket(co_await asio::this_coro::executor);
    co_await socket.async_connect({asio::ip::make_address(replay.address), replay.port}, asio::use_awaitable);
    socket.set_option(tcp::no_delay(true));
    // Kept across requests, because a read may take in bytes beyond the current answer.
    boost::beast::flat_buffer buffer;
    while (next < bodies.size()) {
        // No co_await lies between the test and the increment, so two senders on one thread cannot
        // take the same body.
        const auto& body = bodies[next++];
        http::request<http::string_body> request{http::verb::post, replay.target, 11};
        request.set(http::field::host, replay.host);
        for (const auto& [name, value] : replay.headers) request.insert(name, value);
        request.body() = body;
        request.prepare_payload();
        co_await http::async_write(socket, request, asio::use_awaitable);
        http::response_parser<http::string_body> parser;
        // A longer answer makes the read throw.
        parser.body_limit(replay.body_limit);
        co_await http::async_read(socket, buffer, parser, asio::use_awaitable);
        if (parser.get().result_int() != 200) {
            std::fprintf(stderr, "replay: status %u\n", parser.get().result_int());
            std::exit(1);
        }
    }
}

}  // namespace

asio::awaitable<void> replay(const Replay& replay, const std::vector<std::string>& bodies) {
    std::size_t next = 0;
    co_await replay_from(replay, bodies, next);
}

asio::awaitable<void> replay_side_by_side(const Replay& replay, const std::vector<std::string>& bodies,
                                          std::size_t connections) {
    std::size_t next = 0;
    const auto executor = co_await asio::this_coro::executor;
    using Operation = decltype(asio::co_spawn(executor, replay_from(replay, bodies, next), asio::deferred));
    std::vector<Operation> senders;
    for (std::size_t i = 0; i < connections; ++i) {
        // Deferred, so no sender starts before the group is awaited.
        senders.push_back(asio::co_spawn(executor, replay_from(replay, bodies, next), asio::deferred));
    }
    auto group = asio::experimental::make_parallel_group(std::move(senders));
    // Waits for every sender even when one fails, since the others still refer to next.
    auto all_done = group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    auto [order, thrown] = co_await std::move(all_done);
    for (auto& failure : thrown) {
        if (failure) std::rethrow_exception(failure);
    }
}

}  // namespace orvessa::bench
