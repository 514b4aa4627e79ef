// The event stream: upgrade checks, frames as a real WebSocket client reads them, and lag.
#include "contracts/json_text.hpp"
#include "faults/eventually.hpp"
#include "fixtures/fake_adb.hpp"
#include "fixtures/process_resources.hpp"
#include "fixtures/server_harness.hpp"
#include "fixtures/ws_client_frames.hpp"
#include "server/build_router.hpp"
#include "server/ws_route.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <optional>
#include <utility>
#include <vector>

namespace orvessa::server {
namespace {

namespace websocket = beast::websocket;
using orvessa::testing::FakeAdb;
using orvessa::testing::ServerHarness;
using orvessa::testing::ws_client_frame;
using orvessa::testing::ws_close_payload;
using tcp = asio::ip::tcp;
using verb = http::verb;

constexpr const char* stream_origin = "http://localhost:8082";

TEST(WebSocketFrames, AcceptValueOfTheProtocolExample) {
    EXPECT_EQ(websocket_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    EXPECT_EQ(websocket_accept("  dGhlIHNhbXBsZSBub25jZQ==\t"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// Keys around the SHA-1 block boundaries: the key and the GUID fill one block (empty key), two
// blocks (the 24-character keys clients send), or more (a 64-character key).
TEST(WebSocketFrames, AcceptValuesOfKnownKeys) {
    struct Case {
        std::string key;
        std::string accept;
    };
    const Case cases[] = {
        {"", "Kfh9QIsMVZcl6xEPYxPHzW8SZ8w="},
        {"x3JJHMbDL1EzLkh9GBhXDw==", "HSmrc0sMlYUkAGmm5OPpG2HaGWk="},
        {"AQIDBAUGBwgJCgsMDQ4PEC==", "OfS0wDaT5NoxF2gqm7Zj2YtetzM="},
        {std::string(30, 'K'), "hfUu6NimWu5bmpD8XZxr1ytBKh8="},
        {std::string(64, 'K'), "migApjqDJ2f1gnALf3lBO6Wss00="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(websocket_accept(c.key), c.accept);
    }
}

TEST(WebSocketFrames, LengthFormsByPayloadSize) {
    struct Case {
        std::size_t size;
        std::string header;
    };
    for (const auto& c : {Case{0, "\x81\x00"}, Case{125, "\x81\x7D"}, Case{126, std::string("\x81\x7E\x00\x7E", 4)},
                          Case{65535, "\x81\x7E\xFF\xFF"}, Case{65536, std::string("\x81\x7F\0\0\0\0\0\x01\0\0", 10)},
                          Case{70000, std::string("\x81\x7F\0\0\0\0\0\x01\x11\x70", 10)}}) {
        const std::string payload(c.size, 'x');
        const auto frame = ws_text_frame(payload);
        const std::string expected_header = c.size == 0 ? std::string("\x81\x00", 2) : c.header;
        EXPECT_EQ(frame.substr(0, expected_header.size()), expected_header) << c.size;
        EXPECT_EQ(frame.size(), expected_header.size() + c.size) << c.size;
        EXPECT_EQ(frame.substr(expected_header.size()), payload) << c.size;
    }
}

class WsRouteTest : public ::testing::Test {
protected:
    WsRouteTest() : state(adb.runtime(), security::OriginPolicy::from_values(std::nullopt, std::nullopt)) {
        adb.answer_devices(
            "List of devices attached\nSER1 device usb:1-1 model:VQ72_Remote device:vq72 transport_id:3\n");
    }

    std::string handshake() {
        auto reply = server.request(verb::post, "/session/handshake", {{"Origin", stream_origin}});
        return std::string(boost::json::parse(reply.body).at("token").as_string());
    }

    // A library WebSocket client; its handshake checks the accept value itself.
    std::unique_ptr<websocket::stream<tcp::socket>> open_stream(const std::string& token) {
        tcp::socket socket{io};
        socket.connect({asio::ip::make_address_v4("127.0.0.1"), server.port()});
        timeval timeout{10, 0};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        auto stream = std::make_unique<websocket::stream<tcp::socket>>(std::move(socket));
        stream->set_option(websocket::stream_base::decorator(
            [](websocket::request_type& request) { request.set(http::field::origin, stream_origin); }));
        stream->handshake(orvessa::testing::bridge_host, "/ws?token=" + token);
        return stream;
    }

    // A client of its own making: the upgrade request written by hand, the answer read up to
    // its end and nothing further, so the next byte read is the bridge's first frame.
    tcp::socket raw_stream(const std::string& token, int receive_buffer = 0) {
        tcp::socket socket{io};
        socket.open(tcp::v4());
        if (receive_buffer > 0) {
            ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        }
        timeval timeout{10, 0};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        socket.connect({asio::ip::make_address_v4("127.0.0.1"), server.port()});
        asio::write(socket, asio::buffer("GET /ws?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:38950\r\nOrigin: " +
                                         stream_origin + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                         "Sec-WebSocket-Key: a2V5\r\nSec-WebSocket-Version: 13\r\n\r\n"));
        std::string answer;
        char byte;
        while (!answer.ends_with("\r\n\r\n") && asio::read(socket, asio::buffer(&byte, 1)) == 1) answer += byte;
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 101")) << answer;
        return socket;
    }

    // Exactly `size` bytes from the client's socket.
    static std::string read_exactly(tcp::socket& socket, std::size_t size) {
        std::string bytes(size, '\0');
        boost::system::error_code ec;
        asio::read(socket, asio::buffer(bytes), ec);
        EXPECT_FALSE(ec) << ec.message();
        return bytes;
    }

    // Everything until the bridge ends the connection, and how it ended.
    static std::pair<std::string, boost::system::error_code> read_to_end(tcp::socket& socket) {
        std::string bytes;
        boost::system::error_code ec;
        char chunk[65536];
        while (!ec) bytes.append(chunk, socket.read_some(asio::buffer(chunk), ec));
        return {bytes, ec};
    }

    // Publishes a state change of a device named after `model`; gives the event's JSON text.
    std::string publish(const std::string& model) {
        contracts::BridgeEvent event = contracts::DeviceStateChangedEvent{contracts::BridgeDevice{
            "vq72-usb-SER9", "usb", "SER9", model, std::nullopt, contracts::BridgeDeviceState::ready, "authorized",
            "2026-01-01T00:00:00Z", std::nullopt}};
        auto text = contracts::json_text(event);
        state.device_monitor.publish_event(std::move(event));
        return text;
    }

    static std::string next_text(websocket::stream<tcp::socket>& stream) {
        beast::flat_buffer buffer;
        stream.read(buffer);
        EXPECT_TRUE(stream.got_text());
        return beast::buffers_to_string(buffer.data());
    }

    FakeAdb adb;
    BridgeState state;  // a handle on the same monitor and sessions the server uses
    ServerHarness server{build_router_with_state(state)};
    asio::io_context io;
};

struct UpgradeCase {
    const char* name;
    bool with_origin;
    std::string query;          // "{token}" is replaced by a valid token
    const char* authorization;  // likewise; null sends none
    bool with_key;
    unsigned status;
    const char* body;
};

class WsUpgradeTest : public WsRouteTest, public ::testing::WithParamInterface<UpgradeCase> {};

TEST_P(WsUpgradeTest, ChecksOriginTokenAndKey) {
    const auto& c = GetParam();
    const auto token = handshake();
    auto fill = [&](std::string text) {
        if (const auto at = text.find("{token}"); at != std::string::npos) text.replace(at, 7, token);
        return text;
    };
    orvessa::testing::HeaderList headers;
    if (c.with_origin) headers.emplace_back("Origin", stream_origin);
    if (c.authorization != nullptr) headers.emplace_back("Authorization", fill(c.authorization));
    if (c.with_key) headers.emplace_back("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ==");
    const auto reply = server.request(verb::get, fill("/ws" + c.query), headers);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    if (c.status == 101) {
        EXPECT_EQ(reply.header("sec-websocket-accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
        EXPECT_EQ(reply.header("upgrade"), "websocket");
        EXPECT_EQ(reply.header("connection"), "Upgrade");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WsUpgradeTest,
    ::testing::Values(
        UpgradeCase{"QueryToken", true, "?a=1&token={token}", nullptr, true, 101, ""},
        UpgradeCase{"BearerToken", true, "", "Bearer {token}", true, 101, ""},
        UpgradeCase{"QueryWinsOverBearer", true, "?token=0000", "Bearer {token}", true, 401, "Invalid bridge session token"},
        UpgradeCase{"EmptyQueryTokenFallsBack", true, "?token=&x", "Bearer {token}", true, 101, ""},
        UpgradeCase{"PercentEscapesAreNotDecoded", true, "?token=%61{token}", nullptr, true, 401,
                    "Invalid bridge session token"},
        UpgradeCase{"NoToken", true, "", nullptr, true, 401, "Missing bridge session token"},
        UpgradeCase{"NoOrigin", false, "?token={token}", nullptr, true, 403, "Missing bridge origin"},
        UpgradeCase{"NoKey", true, "?token={token}", nullptr, false, 400, "Missing WebSocket key"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WsRouteTest, PingsAreAnsweredAndDataDroppedWhileEventsKeepFlowing) {
    auto client = raw_stream(handshake());
    for (const std::string model : {"first", "second"}) {
        const std::string payload = "ping " + model;
        asio::write(client, asio::buffer(ws_client_frame(0x89, payload) + ws_client_frame(0x81, "from the page") +
                                         ws_client_frame(0x82, std::string(60'000, 'b')) + ws_client_frame(0x8A, "")));
        EXPECT_EQ(read_exactly(client, 2 + payload.size()), "\x8A" + std::string(1, char(payload.size())) + payload);
        const auto frame = server::ws_text_frame(publish(model));
        EXPECT_EQ(read_exactly(client, frame.size()), frame) << model;
    }
}

// A client's close, or a frame that breaks the protocol, is answered with one close frame and
// the end of the connection; the stream is gone once the client closes its side too.
struct EndingCase {
    const char* name;
    std::string sent;
    std::string answer;
};

class WsEndingTest : public WsRouteTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(WsEndingTest, AnsweredWithOneCloseFrameAndTheEnd) {
    // A token without a handshake request, so the stream's connection is the only one there is
    // while descriptors are counted.
    std::optional<tcp::socket> client = raw_stream(state.sessions.issue_token()->token);
    const auto with_stream = orvessa::testing::resources_of().open_descriptors;
    asio::write(*client, asio::buffer(GetParam().sent));
    const auto [bytes, end] = read_to_end(*client);
    EXPECT_EQ(bytes, GetParam().answer);
    EXPECT_EQ(end, asio::error::eof) << end.message();
    client.reset();
    // Both ends of the connection are gone: the client's here and the bridge's.
    EXPECT_TRUE(faults::eventually([&] { return orvessa::testing::resources_of().open_descriptors == with_stream - 2; }))
        << orvessa::testing::resources_of().open_descriptors << " descriptors, " << with_stream << " with the stream";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WsEndingTest,
    ::testing::Values(
        EndingCase{"CloseWithoutCode", ws_client_frame(0x88, ""), server::ws_close_frame(1000)},
        EndingCase{"CloseGoingAway", ws_client_frame(0x88, ws_close_payload(1001, "reload")), server::ws_close_frame(1001)},
        EndingCase{"PingThenClose", ws_client_frame(0x89, "p") + ws_client_frame(0x88, ws_close_payload(1000)),
                   server::ws_frame(server::WsOpcode::pong, "p") + server::ws_close_frame(1000)},
        EndingCase{"UnmaskedFrame", ws_client_frame(0x81, "hello", false), server::ws_close_frame(1002)},
        EndingCase{"OversizedPing", ws_client_frame(0x89, std::string(126, 'p')), server::ws_close_frame(1002)},
        EndingCase{"OversizedMessage", ws_client_frame(0x82, std::string(64 * 1024 + 1, 'b')),
                   server::ws_close_frame(1009)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WsRouteTest, AnswersWaitForTheEventFrameBeingWritten) {
    auto client = raw_stream(handshake(), 4096);
    // An event far larger than the socket buffers: its frame is still being written when the
    // client's ping and close arrive, and the client reads only afterwards.
    const auto text = publish(std::string(8 * 1024 * 1024, 'm'));
    ASSERT_TRUE(faults::eventually([&] {
        int pending = 0;
        ::ioctl(client.native_handle(), FIONREAD, &pending);
        return pending > 0;
    }));
    asio::write(client, asio::buffer(ws_client_frame(0x89, "during") + ws_client_frame(0x88, "")));
    const auto [bytes, end] = read_to_end(client);
    EXPECT_EQ(end, asio::error::eof) << end.message();
    const auto frames = orvessa::testing::ws_server_frames(bytes);
    std::vector<std::pair<int, std::size_t>> shape;  // first byte and payload size of each frame
    for (const auto& frame : frames) shape.emplace_back(frame.first_byte, frame.payload.size());
    const std::vector<std::pair<int, std::size_t>> expected{{0x81, text.size()}, {0x8A, 6}, {0x88, 2}};
    ASSERT_EQ(shape, expected);
    EXPECT_TRUE(frames[0].payload == text);
    EXPECT_EQ(frames[1].payload, "during");
    EXPECT_EQ(frames[2].payload, std::string("\x03\xE8", 2));
}

TEST_F(WsRouteTest, ALibraryClientsCloseHandshakeCompletes) {
    auto stream = open_stream(handshake());
    // Beast's close sends the close frame, reads until the answer, then waits for the end of
    // the connection: it returns only when the bridge did all of that.
    stream->close(websocket::close_reason(websocket::close_code::going_away));
    EXPECT_EQ(stream->reason().code, websocket::close_code::going_away);
}

TEST_F(WsRouteTest, EveryStreamReceivesTheSessionEventsOfConnectAndDisconnect) {
    const auto token = handshake();
    auto first = open_stream(token);
    auto second = open_stream(token);
    const orvessa::testing::HeaderList headers{{"Origin", stream_origin}, {"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
    ASSERT_EQ(server.request(verb::post, "/devices/vq72-usb-SER1/connect", headers, R"({"id":"vq72-usb-SER1","serial":"SER1"})")
                  .status,
              200u);
    ASSERT_EQ(server.request(verb::post, "/devices/vq72-usb-SER1/disconnect", headers).status, 200u);

    for (auto* stream : {first.get(), second.get()}) {
        // The connect's own refresh saw the device first appear.
        EXPECT_TRUE(next_text(*stream).starts_with(R"({"type":"device.attached","device":{"id":"vq72-usb-SER1",)"));
        EXPECT_EQ(next_text(*stream),
                  R"({"type":"session.connected","session":{"id":"selected-vq72","selectedDeviceId":"vq72-usb-SER1",)"
                  R"("selectedSerial":"SER1","status":"selected"}})");
        EXPECT_EQ(next_text(*stream),
                  R"({"type":"session.disconnected","session":{"id":"selected-vq72","selectedDeviceId":null,)"
                  R"("selectedSerial":null,"status":"released"}})");
    }
}

TEST_F(WsRouteTest, AStreamHeldUpInAWriteEndsWhenItLagsWhileOthersGoOn) {
    const auto token = handshake();
    // A client that upgrades and then does not read, with a tiny receive buffer.
    tcp::socket slow{io};
    const int small = 4096;
    slow.open(tcp::v4());
    ::setsockopt(slow.native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    timeval timeout{10, 0};
    ::setsockopt(slow.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    slow.connect({asio::ip::make_address_v4("127.0.0.1"), server.port()});
    asio::write(slow, asio::buffer("GET /ws?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:38950\r\nOrigin: " + stream_origin +
                                   "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: a2V5\r\n"
                                   "Sec-WebSocket-Version: 13\r\n\r\n"));
    std::string upgrade_answer;
    asio::read_until(slow, asio::dynamic_buffer(upgrade_answer), "\r\n\r\n");
    ASSERT_TRUE(upgrade_answer.starts_with("HTTP/1.1 101"));
    auto fast = open_stream(token);
    fast->read_message_max(64 * 1024 * 1024);

    // Large events fill the slow client's socket buffers, so its stream waits in a write while
    // more than the channel's capacity of further events is published.
    contracts::BridgeDevice device{"vq72-usb-BIG", "usb", "BIG", std::string(512 * 1024, 'm'), std::nullopt,
                                   contracts::BridgeDeviceState::ready, "authorized", "2026-01-01T00:00:00Z",
                                   std::nullopt};
    constexpr int big_events = 16;
    constexpr int small_events = 40;
    // One at a time, each read by the fast client before the next is published, so only the
    // stream that waits in a write falls behind.
    for (int i = 0; i < big_events + small_events; ++i) {
        if (i == big_events) device.model = "VQ72";
        state.device_monitor.publish_event(contracts::DeviceStateChangedEvent{device});
        EXPECT_EQ(next_text(*fast).size() > 512 * 1024, i < big_events) << i;
    }

    // Its stream gave up the write it was in as soon as it fell behind, and closed the
    // connection without a close frame: reading now gives what the socket had taken, then the end.
    std::size_t received = 0;
    boost::system::error_code ec;
    char chunk[65536];
    while (!ec) received += slow.read_some(asio::buffer(chunk), ec);
    EXPECT_EQ(ec, asio::error::eof);
    EXPECT_LT(received, static_cast<std::size_t>(big_events) * 512 * 1024);
}

}  // namespace
}  // namespace orvessa::server
