// How the server frames a request body by its Transfer-Encoding, fed raw requests over a real
// loopback server: a body without an end the bridge can find is refused before it is read, and
// the connection is closed, so that nothing sent after such a head is served as a request.
#include "fixtures/server_harness.hpp"
#include "server/router.hpp"
#include "server/unconfigured_state.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <string>

namespace orvessa::server {
namespace {

using orvessa::testing::ServerHarness;

asio::awaitable<RouteAnswer> framed_echo_route(const BridgeState&, const RouteRequest& request) {
    co_return error_response(200, "body[" + request.http.body() + "]");
}

asio::awaitable<RouteAnswer> framed_smuggled_route(const BridgeState&, const RouteRequest&) {
    co_return error_response(200, "smuggled");
}

struct FramedExchange {
    std::string received;
    bool closed_by_server = false;  // the server ended the connection; not a read time-out
};

// Sends the bytes and reads until the server closes the connection, or for at most 10 seconds.
FramedExchange framed_exchange(unsigned short port, std::string_view bytes) {
    asio::io_context io;
    asio::ip::tcp::socket socket{io};
    socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
    timeval timeout{10, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    asio::write(socket, asio::buffer(bytes));
    FramedExchange result;
    char chunk[4096];
    for (;;) {
        boost::system::error_code ec;
        const auto n = socket.read_some(asio::buffer(chunk), ec);
        result.received.append(chunk, n);
        if (ec) {
            result.closed_by_server = ec == asio::error::eof || ec == asio::error::connection_reset;
            return result;
        }
    }
}

std::size_t framed_answers_in(const std::string& received) {
    std::size_t count = 0;
    for (auto at = received.find("HTTP/1.1 "); at != std::string::npos; at = received.find("HTTP/1.1 ", at + 1)) ++count;
    return count;
}

// A complete request that the server would answer "smuggled" if it ever read it as one.
constexpr std::string_view smuggled = "GET /smuggled HTTP/1.1\r\nHost: 127.0.0.1:38950\r\nConnection: close\r\n\r\n";

std::string framed_post_echo(std::string_view framing_lines, std::string_view body) {
    return "POST /echo HTTP/1.1\r\nHost: 127.0.0.1:38950\r\n" + std::string(framing_lines) + "\r\n" + std::string(body);
}

struct FramingCase {
    const char* name;
    std::string request;
    const char* answer;  // the one answer's start; its body follows the header
    const char* body;    // the body the route saw, for an accepted request
};

class RequestFramingServer : public ::testing::Test {
protected:
    static std::shared_ptr<const Router> make_router() {
        auto router = std::make_shared<Router>(testing::unconfigured_state());
        router->add(http::verb::post, "/echo", framed_echo_route);
        router->add(http::verb::get, "/smuggled", framed_smuggled_route);
        return router;
    }
    ServerHarness server{make_router()};
};

class RequestFramingTest : public RequestFramingServer, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(RequestFramingTest, OnlyAChunkedFinalCodingFramesABody) {
    const auto& c = GetParam();
    const auto result = framed_exchange(server.port(), c.request);
    EXPECT_TRUE(result.closed_by_server) << result.received;
    EXPECT_EQ(framed_answers_in(result.received), 1u) << result.received;
    EXPECT_TRUE(result.received.starts_with(c.answer)) << result.received;
    EXPECT_EQ(result.received.find("smuggled"), std::string::npos) << result.received;
    if (*c.body) {
        EXPECT_TRUE(result.received.ends_with(c.body)) << result.received;
    } else {
        EXPECT_NE(result.received.find("\r\nConnection: close\r\n"), std::string::npos) << result.received;
        EXPECT_TRUE(result.received.ends_with("\r\n\r\n")) << result.received;
    }
}

const std::string chunked_hello = "5\r\nhello\r\n0\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestFramingTest,
    ::testing::Values(
        // The body is a request of its own: it must not be served after the first.
        FramingCase{"IdentityBodyIsNotASecondRequest", framed_post_echo("Transfer-Encoding: identity\r\n", smuggled),
                    "HTTP/1.1 400 Bad Request\r\n", ""},
        FramingCase{"IdentityWithALength",
                    framed_post_echo("Transfer-Encoding: identity\r\nContent-Length: " + std::to_string(smuggled.size()) + "\r\n",
                              smuggled),
                    "HTTP/1.1 400 Bad Request\r\n", ""},
        FramingCase{"ChunkedThenIdentity", framed_post_echo("Transfer-Encoding: chunked, identity\r\n", chunked_hello),
                    "HTTP/1.1 400 Bad Request\r\n", ""},
        FramingCase{"XChunked", framed_post_echo("Transfer-Encoding: xchunked\r\n", chunked_hello), "HTTP/1.1 400 Bad Request\r\n",
                    ""},
        FramingCase{"ChunkedOnTheFirstLineIdentityOnTheSecond",
                    framed_post_echo("Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n", chunked_hello),
                    "HTTP/1.1 400 Bad Request\r\n", ""},
        FramingCase{"NoCodingNamed", framed_post_echo("Transfer-Encoding: ,\r\n", smuggled), "HTTP/1.1 400 Bad Request\r\n", ""},
        FramingCase{"ChunkedWithAParameter", framed_post_echo("Transfer-Encoding: chunked;x=1\r\n", chunked_hello),
                    "HTTP/1.1 400 Bad Request\r\n", ""},
        FramingCase{"GetWithIdentity",
                    "GET /smuggled HTTP/1.1\r\nHost: 127.0.0.1:38950\r\nTransfer-Encoding: identity\r\n\r\n" +
                        std::string(smuggled),
                    "HTTP/1.1 400 Bad Request\r\n", ""},
        // A chunked last coding frames the body, whatever the letter case or the lines.
        FramingCase{"Chunked", framed_post_echo("Transfer-Encoding: chunked\r\nConnection: close\r\n", chunked_hello),
                    "HTTP/1.1 200 OK\r\n", "body[hello]"},
        FramingCase{"ChunkedInCapitals", framed_post_echo("Transfer-Encoding: CHUNKED \r\nConnection: close\r\n", chunked_hello),
                    "HTTP/1.1 200 OK\r\n", "body[hello]"},
        FramingCase{"IdentityThenChunkedOnTwoLines",
                    framed_post_echo("Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n",
                              chunked_hello),
                    "HTTP/1.1 200 OK\r\n", "body[hello]"},
        FramingCase{"NoTransferEncoding", framed_post_echo("Content-Length: 5\r\nConnection: close\r\n", "hello"),
                    "HTTP/1.1 200 OK\r\n", "body[hello]"}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused framing closes only that connection: the next one is served.
TEST_F(RequestFramingServer, TheServerGoesOnAfterARefusal) {
    const auto refused = framed_exchange(server.port(), framed_post_echo("Transfer-Encoding: identity\r\n", smuggled));
    EXPECT_TRUE(refused.received.starts_with("HTTP/1.1 400 ")) << refused.received;
    const auto served = framed_exchange(server.port(), smuggled);
    EXPECT_TRUE(served.received.starts_with("HTTP/1.1 200 ")) << served.received;
    EXPECT_TRUE(served.received.ends_with("smuggled")) << served.received;
}

}  // namespace
}  // namespace orvessa::server
