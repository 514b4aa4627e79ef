#include "server/ws_route.hpp"

#include "contracts/json_text.hpp"
#include "security/bearer_token.hpp"
#include "server/require_bridge_session.hpp"
#include "support/text.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <deque>
#include <functional>
#include <memory>

namespace orvessa::server {
namespace {

constexpr std::string_view websocket_guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

using Subscription = support::BroadcastReceiver<contracts::BridgeEvent>;
using namespace asio::experimental::awaitable_operators;

// Takes the events published while a frame waits for the client into `backlog`, so that the
// stream counts for itself how far behind it is. Ends as soon as the stream is further behind
// than the channel holds: more events in the backlog than the channel's capacity, or the
// channel's own report of lag. After the channel closed it only waits, so that the frame in
// flight and the backlog still go out.
asio::awaitable<void> fall_behind(Subscription& subscription, std::deque<contracts::BridgeEvent>& backlog) {
    for (;;) {
        auto event = co_await subscription.async_receive(asio::use_awaitable);
        if (event) {
            backlog.push_back(std::move(*event));
            if (backlog.size() > device_monitor::DeviceMonitor::event_capacity) co_return;
        } else if (event.error() == support::ReceiveError::closed) {
            asio::steady_timer idle(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
            co_await idle.async_wait(asio::as_tuple(asio::use_awaitable));
            co_return;
        } else {
            co_return;  // lagged, or cancelled because the write finished first
        }
    }
}

// Streams every event of the subscription as one text frame. Never reads from the client: a
// client that went away is noticed when a write fails. Ends on lag, also while a write waits
// for a client that does not read, or on a closed channel.
asio::awaitable<void> stream_ws_events(asio::ip::tcp::socket socket, Subscription subscription) {
    std::deque<contracts::BridgeEvent> backlog;  // filled only while a write waits
    const std::function<asio::awaitable<void>()> catch_up = [&subscription, &backlog] {
        return fall_behind(subscription, backlog);
    };
    for (;;) {
        std::string text;
        if (backlog.empty()) {
            auto event = co_await subscription.async_receive(asio::use_awaitable);
            if (!event) co_return;  // fell behind, or the channel closed
            text = contracts::json_text(*event);
        } else {
            text = contracts::json_text(backlog.front());
            backlog.pop_front();
        }
        if (!co_await write_ws_text_frame(socket, text, catch_up)) co_return;
    }
}

bool asks_for_upgrade(const Request& request) {
    const auto upgrade = printable_header(request, "upgrade");
    return upgrade.has_value() && !support::trim(*upgrade).empty();
}

}  // namespace

std::string websocket_accept(std::string_view key) {
    std::string input(support::trim(key));
    input += websocket_guid;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    std::string encoded(4 * ((SHA_DIGEST_LENGTH + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest, SHA_DIGEST_LENGTH);
    return encoded;
}

std::string ws_text_frame(std::string_view payload) {
    std::string frame;
    frame.reserve(payload.size() + 10);
    frame.push_back(static_cast<char>(0x81));
    const std::uint64_t n = payload.size();
    if (n <= 125) {
        frame.push_back(static_cast<char>(n));
    } else if (n <= 0xFFFF) {
        frame.push_back(static_cast<char>(126));
        frame.push_back(static_cast<char>(n >> 8));
        frame.push_back(static_cast<char>(n & 0xFF));
    } else {
        frame.push_back(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((n >> shift) & 0xFF));
    }
    frame.append(payload);
    return frame;
}

asio::awaitable<bool> write_ws_text_frame(asio::ip::tcp::socket& socket, std::string_view text,
                                          const std::function<asio::awaitable<void>()>& meanwhile) {
    const auto frame = ws_text_frame(text);
    // Most frames fit into the socket's buffer at once: then nothing waits and nothing races.
    boost::system::error_code ec;
    if (!socket.non_blocking()) socket.non_blocking(true, ec);
    const std::size_t sent = ec ? 0 : socket.write_some(asio::buffer(frame), ec);
    if (ec && ec != asio::error::would_block) co_return false;
    if (sent == frame.size()) {
        // Resume through the queue, as a completed asynchronous write would: the other streams
        // woken by the same event write their frames first, and this one takes its next event
        // only after them, when the publisher is done with the channel.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        co_return true;
    }
    // async_write repeats partial writes until the rest is out or the write fails.
    auto rest = asio::async_write(socket, asio::buffer(frame) + sent, asio::as_tuple(asio::use_awaitable));
    auto beside = meanwhile();
    auto outcome = co_await (std::move(rest) || std::move(beside));
    if (outcome.index() == 1) co_return false;
    const auto [write_error, written] = std::get<0>(outcome);
    co_return !write_error && written == frame.size() - sent;
}

asio::awaitable<RouteAnswer> ws_route(const BridgeState& state, const RouteRequest& request) {
    if (auto origin = require_allowed_origin(state, request); !origin) {
        co_return error_response(origin.error().status, origin.error().message);
    }
    std::string token;
    if (auto from_query = security::query_token(request.query)) {
        token = std::move(*from_query);
    } else {
        auto bearer = security::bearer_token(printable_header(request.http, "authorization"));
        if (!bearer) co_return error_response(bearer.error().status, bearer.error().message);
        token = std::move(*bearer);
    }
    if (!state.sessions.validate_token(token)) {
        const auto refused = invalid_session_token();
        co_return error_response(refused.status, refused.message);
    }
    const auto key = printable_header(request.http, "sec-websocket-key");
    if (!key || support::trim(*key).empty()) co_return error_response(400, "Missing WebSocket key");

    // Subscribe before answering, so no event published from now on is missed.
    auto subscription = std::make_shared<Subscription>(state.device_monitor.subscribe());
    const bool upgrade = asks_for_upgrade(request.http);

    RouteAnswer answer = empty_response(101);
    answer.response.set(http::field::connection, "Upgrade");
    answer.response.set(http::field::upgrade, "websocket");
    answer.response.set("sec-websocket-accept", websocket_accept(*key));
    answer.upgrade = [subscription, upgrade](asio::ip::tcp::socket socket, beast::flat_buffer) -> asio::awaitable<void> {
        // A request that did not ask for an upgrade has no connection to hand over.
        if (!upgrade) co_return;
        auto stream = stream_ws_events(std::move(socket), std::move(*subscription));
        co_await std::move(stream);
    };
    co_return answer;
}

}  // namespace orvessa::server
