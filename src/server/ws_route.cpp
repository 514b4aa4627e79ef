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
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/core/detail/sha1.hpp>

#include <array>
#include <chrono>
#include <functional>
#include <list>
#include <memory>

namespace orvessa::server {
namespace {

constexpr std::string_view websocket_guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// How long a stream that sent its close frame waits for the client to close the connection
// first, so that the client reads that frame before the connection goes.
constexpr auto close_linger = std::chrono::seconds(2);
// Bytes read from a client in one turn before other connections of the context get theirs.
constexpr std::size_t client_bytes_per_turn = 64 * 1024;

using tcp = asio::ip::tcp;
using Subscription = support::BroadcastReceiver<contracts::BridgeEvent>;
// An event as the channel holds it, shared by every stream that takes it.
using SharedEvent = std::shared_ptr<const contracts::BridgeEvent>;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Completes only when cancelled.
asio::awaitable<void> until_cancelled() {
    asio::steady_timer idle(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    co_await idle.async_wait(use_tuple);
}

// Takes the events published while a frame waits for the client into `backlog`, so that the
// stream counts for itself how far behind it is. Ends as soon as the stream is further behind
// than the channel holds: more events in the backlog than the channel's capacity, or the
// channel's own report of lag. After the channel closed it only waits, so that the frame in
// flight and the backlog still go out.
asio::awaitable<void> fall_behind(Subscription& subscription, std::list<SharedEvent>& backlog) {
    for (;;) {
        auto event = co_await subscription.async_receive_shared(asio::use_awaitable);
        if (event) {
            backlog.push_back(std::move(*event));
            if (backlog.size() > device_monitor::DeviceMonitor::event_capacity) co_return;
        } else if (event.error() == support::ReceiveError::closed) {
            co_return co_await until_cancelled();
        } else {
            co_return;  // lagged, or cancelled because the write finished first
        }
    }
}

// Writes one complete frame, already assembled, as write_ws_text_frame does.
asio::awaitable<bool> write_ws_frame(asio::ip::tcp::socket& socket, std::string_view frame,
                                     const std::function<asio::awaitable<void>()>& meanwhile) {
    using namespace asio::experimental::awaitable_operators;
    // Most frames fit into the socket's buffer at once: then nothing waits and nothing races.
    boost::system::error_code ec;
    if (!socket.non_blocking()) socket.non_blocking(true, ec);
    const std::size_t sent = ec ? 0 : socket.write_some(asio::buffer(frame), ec);
    if (ec && ec != asio::error::would_block) co_return false;
    // Then the stream goes straight on to its next wait: it is registered under its worker's
    // own lock, so it holds up neither the other streams woken by the same event nor the
    // publisher.
    if (sent == frame.size()) co_return true;
    // async_write repeats partial writes until the rest is out or the write fails.
    auto rest = asio::async_write(socket, asio::buffer(frame) + sent, asio::as_tuple(asio::use_awaitable));
    auto beside = meanwhile();
    auto outcome = co_await (std::move(rest) || std::move(beside));
    if (outcome.index() == 1) co_return false;
    const auto [write_error, written] = std::get<0>(outcome);
    co_return !write_error && written == frame.size() - sent;
}

// One stream: its connection and subscription, shared by the task that writes the events and
// the reader of the client. Both run on the connection's own context, one at a time, so the
// flags need no lock. Only the writer writes to the socket; the reader leaves what the client
// is owed in `client` and wakes the writer when it waits for an event.
struct EventStream {
    EventStream(tcp::socket s, Subscription events) : socket(std::move(s)), subscription(std::move(events)) {}

    tcp::socket socket;
    Subscription subscription;
    WsFrameReader client;
    bool awaiting_event = false;                // the writer waits for the next event
    bool client_gone = false;                   // the client closed or reset its side
    asio::steady_timer* lingering = nullptr;    // the writer's wait after its close frame
};

// After its close frame the stream sends nothing more and gives the client a moment to close
// the connection, which the reader notices; then the stream ends anyway.
asio::awaitable<void> linger(EventStream& stream) {
    boost::system::error_code ignored;
    stream.socket.shutdown(tcp::socket::shutdown_send, ignored);
    if (stream.client_gone) co_return;
    asio::steady_timer limit(stream.socket.get_executor(), close_linger);
    stream.lingering = &limit;
    co_await limit.async_wait(use_tuple);
    stream.lingering = nullptr;
}

enum class ClientInput { drained, more, gone };

// Hands what the socket holds to the frame reader, up to a bound per turn. The bytes pass
// through the thread's stack, so a stream holds no read buffer between its client's frames.
ClientInput take_client_input(EventStream& stream) {
    std::array<char, 4096> chunk;
    for (std::size_t taken = 0; taken < client_bytes_per_turn; taken += chunk.size()) {
        boost::system::error_code ec;
        const auto n = stream.socket.read_some(asio::buffer(chunk), ec);
        if (ec == asio::error::would_block) return ClientInput::drained;
        if (ec) return ClientInput::gone;  // end of stream, reset, or the socket was closed
        stream.client.consume(std::string_view(chunk.data(), n));
    }
    return ClientInput::more;
}

// Reads the client whenever the socket has something, wakes the writer for what the client is
// owed, and notices at once when the client goes. A pending wait for the socket is all that an
// idle stream's reader holds: no task of its own, no buffer. It stops when the client has gone
// or the writer closed the socket.
void read_client(std::shared_ptr<EventStream> stream) {
    const auto input = take_client_input(*stream);
    if (stream->client.owes_reply() && stream->awaiting_event) stream->subscription.cancel();
    if (input == ClientInput::gone) {
        stream->client_gone = true;
        if (stream->lingering != nullptr) {
            stream->lingering->cancel();
        } else if (!stream->client.close_code()) {
            // Nothing more to say: end the stream now, wherever its writer waits.
            boost::system::error_code ignored;
            stream->socket.close(ignored);
            stream->subscription.cancel();
        }
        // Otherwise the close the client asked for still goes out, and the writer ends the
        // stream after it.
        return;
    }
    const auto executor = stream->socket.get_executor();
    if (input == ClientInput::more) {
        asio::post(executor, [stream = std::move(stream)]() mutable { read_client(std::move(stream)); });
        return;
    }
    // Read until the socket was empty: the next bytes wake this wait.
    auto& socket = stream->socket;
    socket.async_wait(tcp::socket::wait_read, [stream = std::move(stream)](boost::system::error_code ec) mutable {
        if (!ec) read_client(std::move(stream));
    });
}

// The text frame of `event`. The streams on one worker write the same event one after the
// other, each with its share of the one event the channel holds, so each worker thread keeps
// the latest event it wrote and that event's frame, made once; a stream holds its own share
// of the frame while it is written. Holding the event keeps its address from being reused by
// a later one.
std::shared_ptr<const std::string> frame_of(const SharedEvent& event) {
    thread_local SharedEvent latest;
    thread_local std::shared_ptr<const std::string> frame;
    if (latest != event) {
        frame = std::make_shared<const std::string>(ws_text_frame(contracts::json_text(*event)));
        latest = event;
    }
    return frame;
}

// Writes every event of the subscription as one text frame, and between frames what the client
// is owed: the pong for its latest ping, and last of all the close frame. Ends on lag, also
// while a write waits for a client that does not read, on a closed channel, a failed write or
// when the client has gone.
asio::awaitable<void> deliver_events(std::shared_ptr<EventStream> shared) {
    EventStream& stream = *shared;
    // However the writer ends, the connection closes with it, which also stops the reader.
    struct CloseAtEnd {
        EventStream& stream;
        ~CloseAtEnd() {
            boost::system::error_code ignored;
            stream.socket.close(ignored);
        }
    } close_at_end{stream};
    boost::system::error_code ec;
    stream.socket.non_blocking(true, ec);
    if (ec) co_return;
    read_client(shared);

    // Filled only while a write waits; a list, so that an idle stream holds no storage for it.
    std::list<SharedEvent> backlog;
    const std::function<asio::awaitable<void>()> catch_up = [&stream, &backlog] {
        return fall_behind(stream.subscription, backlog);
    };
    for (;;) {
        auto pong = stream.client.take_pong();
        if (pong && !stream.client_gone) {
            if (!co_await write_ws_frame(stream.socket, ws_frame(WsOpcode::pong, *pong), catch_up)) co_return;
            continue;
        }
        if (const auto code = stream.client.close_code()) {
            if (co_await write_ws_frame(stream.socket, ws_close_frame(*code), catch_up)) co_await linger(stream);
            co_return;
        }
        if (stream.client_gone) co_return;
        std::shared_ptr<const std::string> frame;
        if (backlog.empty()) {
            stream.awaiting_event = true;
            auto event = co_await stream.subscription.async_receive_shared(asio::use_awaitable);
            stream.awaiting_event = false;
            if (!event) {
                // The reader woke this wait to answer the client; anything else ends the stream.
                const bool woken = event.error() == support::ReceiveError::cancelled && stream.client.owes_reply();
                if (woken) continue;
                co_return;  // fell behind, the channel closed, or the client has gone
            }
            frame = frame_of(*event);
        } else {
            frame = frame_of(backlog.front());
            backlog.pop_front();
        }
        if (!co_await write_ws_frame(stream.socket, *frame, catch_up)) co_return;
    }
}

// Streams the events of the subscription to the client while reading what the client sends.
// `received` holds what the client sent after its upgrade request, read with that request; it
// is taken here, so the stream keeps no buffer of it. The stream's only task is its writer.
asio::awaitable<void> stream_ws_events(tcp::socket socket, Subscription subscription, beast::flat_buffer received) {
    auto stream = std::make_shared<EventStream>(std::move(socket), std::move(subscription));
    const auto early = received.data();
    stream->client.consume(std::string_view(static_cast<const char*>(early.data()), early.size()));
    return deliver_events(std::move(stream));
}

bool asks_for_upgrade(const Request& request) {
    const auto upgrade = printable_header(request, "upgrade");
    return upgrade.has_value() && !support::trim(*upgrade).empty();
}

}  // namespace

std::string websocket_accept(std::string_view key) {
    namespace detail = boost::beast::detail;
    const auto trimmed = support::trim(key);
    detail::sha1_context context;
    detail::init(context);
    detail::update(context, trimmed.data(), trimmed.size());
    detail::update(context, websocket_guid.data(), websocket_guid.size());
    char digest[detail::sha1_context::digest_size];
    detail::finish(context, digest);
    std::string encoded(detail::base64::encoded_size(sizeof digest), '\0');
    encoded.resize(detail::base64::encode(encoded.data(), digest, sizeof digest));
    return encoded;
}

asio::awaitable<bool> write_ws_text_frame(asio::ip::tcp::socket& socket, std::string_view text,
                                          const std::function<asio::awaitable<void>()>& meanwhile) {
    co_return co_await write_ws_frame(socket, ws_text_frame(text), meanwhile);
}

asio::awaitable<RouteAnswer> ws_route(const BridgeState& state, const RouteRequest& request) {
    if (auto origin = require_allowed_origin(state, request); !origin) {
        co_return refusal_response(origin.error());
    }
    std::string token;
    if (auto from_query = security::query_token(request.query)) {
        token = std::move(*from_query);
    } else {
        auto bearer = security::bearer_token(printable_header(request.http, "authorization"));
        if (!bearer) co_return refusal_response(bearer.error());
        token = std::move(*bearer);
    }
    if (!state.sessions.validate_token(token)) co_return refusal_response(invalid_session_token());
    const auto key = printable_header(request.http, "sec-websocket-key");
    if (!key || support::trim(*key).empty()) co_return error_response(400, "Missing WebSocket key");

    // Subscribe before answering, so no event published from now on is missed.
    auto subscription = std::make_shared<Subscription>(state.device_monitor.subscribe());
    const bool upgrade = asks_for_upgrade(request.http);

    RouteAnswer answer = empty_response(101);
    answer.response.set(http::field::connection, "Upgrade");
    answer.response.set(http::field::upgrade, "websocket");
    answer.response.set("sec-websocket-accept", websocket_accept(*key));
    answer.upgrade = [subscription, upgrade](asio::ip::tcp::socket socket,
                                             beast::flat_buffer received) -> asio::awaitable<void> {
        // A request that did not ask for an upgrade has no connection to hand over.
        if (!upgrade) co_return;
        auto stream = stream_ws_events(std::move(socket), std::move(*subscription), std::move(received));
        co_await std::move(stream);
    };
    co_return answer;
}

}  // namespace orvessa::server
