// The server's bounds for the whole process: what a connection may make it buffer, how long it
// may take over its head and body, and how many connections and event streams it holds, with
// the connections that wait on their clients closed to make room.
#include "faults/eventually.hpp"
#include "fixtures/request_flood.hpp"
#include "fixtures/server_harness.hpp"
#include "server/build_router.hpp"
#include "server/serving_limits.hpp"
#include "support/bridge_busy.hpp"
#include "unconfigured_state.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvessa::server {
namespace {

using namespace std::chrono_literals;
using orvessa::faults::eventually;
using orvessa::testing::connect_loopback;
using orvessa::testing::flood_request;
using orvessa::testing::ServerHarness;
using testing::allowed;
using verb = http::verb;

TEST(ServingLimits, FittedToTheDescriptorsLeft) {
    struct Case {
        const char* name;
        std::size_t limit, in_use;
        std::size_t connections, streams;
    };
    constexpr auto most = ServingLimits::default_max_connections;
    const Case cases[] = {
        {"a raised limit: the caps themselves", 1'048'576, 70, most, ServingLimits::default_max_event_streams},
        {"no limit at all", SIZE_MAX, 70, most, ServingLimits::default_max_event_streams},
        {"a user service's 1,024: above the reserve, half for streams", 1024, 70, 1024 - 70 - 32, (1024 - 70 - 32) / 2},
        {"just above the caps", most + 70 + 32, 70, most, ServingLimits::default_max_event_streams},
        {"nothing left above the reserve: one connection, no stream", 100, 70, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fitted = ServingLimits{}.within(c.limit, c.in_use);
        EXPECT_EQ(fitted.max_connections, c.connections);
        EXPECT_EQ(fitted.max_event_streams, c.streams);
        EXPECT_EQ(fitted.head_time_limit, ServingLimits::default_head_time_limit);
    }
}

// A client that sends and reads on a raw connection; closed when destroyed.
class RawClient {
public:
    explicit RawClient(unsigned short port) : fd_(connect_loopback(port)) {
        if (fd_ < 0) throw std::runtime_error("connect: " + std::to_string(errno));
    }
    ~RawClient() { ::close(fd_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    int fd() const { return fd_; }
    bool send(std::string_view bytes) const {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // True when the server has ended the connection (end of stream or reset), after reading
    // whatever it wrote before; waits at most `limit`.
    bool closed_by_server(std::chrono::milliseconds limit = 0ms) {
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
            char chunk[4096];
            const auto n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                received.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            return n == 0 || errno == ECONNRESET;
        }
    }
    // Reads until `received` holds a whole answer head and `body_size` bytes after it.
    bool read_answer(std::size_t body_size = 0) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            const auto head_end = received.find("\r\n\r\n");
            if (head_end != std::string::npos && received.size() >= head_end + 4 + body_size) return true;
            pollfd p{fd_, POLLIN, 0};
            if (std::chrono::steady_clock::now() > end || ::poll(&p, 1, 100) < 0) return false;
            if (p.revents == 0) continue;
            char chunk[4096];
            const auto n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n <= 0) return false;
            received.append(chunk, static_cast<std::size_t>(n));
        }
    }

    std::string received;

private:
    int fd_;
};

class ServingLimitsTest : public ::testing::Test {
protected:
    static std::shared_ptr<const Router> router() { return build_router_with_state(testing::unconfigured_state()); }

    static std::string token_of(const ServerHarness& server) {
        const auto reply = server.request(verb::post, "/session/handshake", {{"Origin", allowed}});
        return std::string(boost::json::parse(reply.body).at("token").as_string());
    }
};

// Framing that never ends, or framing of many chunks that together go past the body limit:
// the server answers and closes long before the client has sent its 64 MiB, having buffered at
// most one head of it.
struct UnendingFramingCase {
    const char* name;
    std::string after_head;  // sent once after the head
    std::string filler;      // then again and again
    const char* status_line;
};

class FramingTest : public ServingLimitsTest, public ::testing::WithParamInterface<UnendingFramingCase> {};

TEST_P(FramingTest, IsRefusedAndClosedWithoutBeingBuffered) {
    const auto& c = GetParam();
    ServerHarness server{router()};
    const auto token = token_of(server);
    RawClient client{server.port()};
    const std::string head = "POST /devices/vq72-usb-SER1/connect HTTP/1.1\r\nHost: 127.0.0.1:38950\r\nOrigin: " +
                             std::string(allowed) + "\r\nAuthorization: Bearer " + token +
                             "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" + c.after_head;
    constexpr std::size_t most = 64 << 20;
    const auto outcome = flood_request(client.fd(), head, c.filler, most);
    EXPECT_TRUE(outcome.answer.starts_with(c.status_line)) << outcome.answer.substr(0, 200);
    EXPECT_TRUE(outcome.closed);
    // What the server took: its read limits, and at most what it reads and drops after its
    // answer (8 MiB for 2 s) before it closes.
    EXPECT_LT(outcome.sent, std::size_t{16} << 20);
}

INSTANTIATE_TEST_SUITE_P(
    ServingLimits, FramingTest,
    ::testing::Values(UnendingFramingCase{"ChunkSizeLineWithoutEnd", "1", "1", "HTTP/1.1 400 "},
                      UnendingFramingCase{"ChunkExtensionWithoutEnd", "1;name=", "v", "HTTP/1.1 400 "},
                      UnendingFramingCase{"TrailerWithoutEnd", "1\r\n{\r\n0\r\nX-Trailer: ", "t", "HTTP/1.1 400 "},
                      UnendingFramingCase{"ManyChunksWithLongExtensions", "", "1;" + std::string(8000, 'e') + "\r\n \r\n",
                                  "HTTP/1.1 413 "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServingLimitsTest, AnHonestChunkedBodyUpToItsLimitIsRead) {
    // 2 MiB of JSON white space in chunks of 4 KiB: its framing fits the room the limit leaves.
    ServerHarness server{router()};
    const auto token = token_of(server);
    std::string body;
    const std::string piece(4096, ' ');
    for (std::size_t sent = 0; sent + piece.size() < (2 << 20); sent += piece.size()) body += "1000\r\n" + piece + "\r\n";
    const std::string json = R"({"id":"vq72-usb-SER1","serial":"SER1"})";
    char size[16];
    std::snprintf(size, sizeof size, "%zx", json.size());
    body += std::string(size) + "\r\n" + json + "\r\n0\r\n\r\n";
    RawClient client{server.port()};
    ASSERT_TRUE(client.send("POST /devices/vq72-usb-SER1/connect HTTP/1.1\r\nHost: 127.0.0.1:38950\r\nOrigin: " +
                            std::string(allowed) + "\r\nAuthorization: Bearer " + token +
                            "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" + body));
    ASSERT_TRUE(client.read_answer());
    // Read whole and passed on: the device check refuses it, not the body reader.
    EXPECT_TRUE(client.received.starts_with("HTTP/1.1 409 ")) << client.received.substr(0, 200);
}

// With short time limits: a head or body that stops is closed, a body that keeps coming is not,
// and a connection waiting for its next request has no limit at all.
class DeadlinesTest : public ServingLimitsTest {
protected:
    static ServingLimits short_limits() {
        ServingLimits limits;
        limits.head_time_limit = 1s;
        limits.body_stall_limit = 1s;
        return limits;
    }
    ServerHarness server{router(), 2, short_limits()};
};

TEST_F(DeadlinesTest, AHeadThatStopsIsClosedWithoutAnAnswer) {
    RawClient client{server.port()};
    ASSERT_TRUE(client.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1:38950\r\n"));
    EXPECT_TRUE(client.closed_by_server(10s));
    EXPECT_EQ(client.received, "");
}

TEST_F(DeadlinesTest, AHeadSentByteByByteIsClosedAtItsTimeLimitAlthoughItMoves) {
    RawClient client{server.port()};
    const std::string head = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:38950\r\nX-Padding: " + std::string(100, 'p') + "\r\n\r\n";
    bool closed = false;
    // 30 bytes a second: the head would take four times its limit.
    for (std::size_t i = 0; i < head.size() && !closed; ++i) {
        closed = !client.send(head.substr(i, 1)) || client.closed_by_server(33ms);
    }
    EXPECT_TRUE(closed || client.closed_by_server(10s));
    EXPECT_EQ(client.received, "");
}

TEST_F(DeadlinesTest, ABodyThatStallsIsClosedAndOneThatMovesIsRead) {
    const std::string head = "POST /session/handshake HTTP/1.1\r\nHost: 127.0.0.1:38950\r\nOrigin: " + std::string(allowed) +
                             "\r\nContent-Length: 40\r\n\r\n";
    RawClient stalled{server.port()};
    ASSERT_TRUE(stalled.send(head + "{"));
    RawClient moving{server.port()};
    ASSERT_TRUE(moving.send(head));
    // A byte every 100 ms for 4 s: four times the stall limit in all, a tenth of it between
    // bytes.
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(moving.send(" ")) << i;
    }
    EXPECT_TRUE(stalled.closed_by_server(10s));
    EXPECT_EQ(stalled.received, "");
    ASSERT_TRUE(moving.read_answer()) << moving.received;
    EXPECT_TRUE(moving.received.starts_with("HTTP/1.1 200 ")) << moving.received;
}

TEST_F(DeadlinesTest, AConnectionBetweenRequestsHasNoTimeLimit) {
    RawClient client{server.port()};
    const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:38950\r\n\r\n";
    ASSERT_TRUE(client.send(request));
    ASSERT_TRUE(client.read_answer());
    client.received.clear();
    // Idle for three times both limits, then the next request on the same connection.
    EXPECT_FALSE(client.closed_by_server(3s));
    ASSERT_TRUE(client.send(request));
    ASSERT_TRUE(client.read_answer());
    EXPECT_TRUE(client.received.starts_with("HTTP/1.1 200 ")) << client.received;
}

// At the cap on connections, a new client gets in and the connection that has waited longest
// on its client is closed, whatever it waits for: its next request, the rest of its head, the
// rest of its body.
struct WaitingCase {
    const char* name;
    std::string sent;  // what each waiting client sent
};

class AtTheConnectionCapTest : public ServingLimitsTest, public ::testing::WithParamInterface<WaitingCase> {};

TEST_P(AtTheConnectionCapTest, TheLongestWaitingConnectionMakesRoom) {
    ServingLimits limits;
    limits.max_connections = 8;
    ServerHarness server{router(), 2, limits};
    std::vector<std::unique_ptr<RawClient>> waiting;
    for (int i = 0; i < 8; ++i) {
        waiting.push_back(std::make_unique<RawClient>(server.port()));
        if (!GetParam().sent.empty()) {
            ASSERT_TRUE(waiting.back()->send(GetParam().sent));
        }
        // One after the other, so that the bridge sees them wait in this order.
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(100ms);
    for (auto& client : waiting) {
        ASSERT_FALSE(client->closed_by_server()) << "closed below the cap";
    }

    const auto reply = server.request(verb::get, "/health");
    EXPECT_EQ(reply.status, 200u);
    EXPECT_TRUE(waiting.front()->closed_by_server(10s)) << "the longest waiting connection was kept";
    std::size_t closed = 0;
    for (auto& client : waiting) closed += client->closed_by_server();
    // The health call's connection took one place; a close or two more may come from workers
    // asked on outdated hints, never all.
    EXPECT_GE(closed, 1u);
    EXPECT_LE(closed, 3u);
    EXPECT_FALSE(waiting.back()->closed_by_server()) << "the newest waiting connection was closed";
}

INSTANTIATE_TEST_SUITE_P(
    ServingLimits, AtTheConnectionCapTest,
    ::testing::Values(WaitingCase{"ForTheirNextRequest", ""},
                      WaitingCase{"InTheirHead", "GET /health HTTP/1.1\r\nHost: 127.0.0.1:38950\r\n"},
                      WaitingCase{"InTheirBody", "POST /session/handshake HTTP/1.1\r\nHost: 127.0.0.1:38950\r\n"
                                                 "Content-Length: 10\r\n\r\n{"}),
    [](const auto& info) { return std::string(info.param.name); });

// Past the cap on event streams an upgrade is answered "busy"; the open streams go on, and once
// one ends another may open.
TEST_F(ServingLimitsTest, AnUpgradePastTheStreamCapIsRefusedWhileOpenStreamsFlow) {
    auto state = testing::unconfigured_state();
    ServingLimits limits;
    limits.max_event_streams = 2;
    ServerHarness server{build_router_with_state(state), 2, limits};
    const auto token = token_of(server);
    const std::string upgrade = "GET /ws?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:38950\r\nOrigin: " + allowed +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: a2V5\r\n"
                                "Sec-WebSocket-Version: 13\r\n\r\n";
    std::vector<std::unique_ptr<RawClient>> streams;
    for (int i = 0; i < 2; ++i) {
        streams.push_back(std::make_unique<RawClient>(server.port()));
        ASSERT_TRUE(streams.back()->send(upgrade));
        ASSERT_TRUE(streams.back()->read_answer());
        ASSERT_TRUE(streams.back()->received.starts_with("HTTP/1.1 101 ")) << streams.back()->received;
        streams.back()->received.clear();
    }
    RawClient refused{server.port()};
    ASSERT_TRUE(refused.send(upgrade));
    const auto message = std::string(support::bridge_busy_message);
    ASSERT_TRUE(refused.read_answer(message.size()));
    EXPECT_TRUE(refused.received.starts_with("HTTP/1.1 503 ")) << refused.received;
    EXPECT_TRUE(refused.received.ends_with("\r\n\r\n" + message)) << refused.received;

    // An event still reaches both open streams.
    state.device_monitor.publish_event(contracts::SessionDisconnectedEvent{});
    for (auto& stream : streams) {
        EXPECT_TRUE(eventually([&] {
            stream->closed_by_server(10ms);
            return stream->received.starts_with("\x81");
        })) << stream->received;
    }
    // One stream ends; then a new upgrade is taken.
    streams.pop_back();
    EXPECT_TRUE(eventually([&] {
        RawClient again{server.port()};
        return again.send(upgrade) && again.read_answer() && again.received.starts_with("HTTP/1.1 101 ");
    }));
}

}  // namespace
}  // namespace orvessa::server
