/*
 * Sends requests through HttpClient to fake servers on real sockets and checks both sides: the
 * result or kind of failure the client reports, and the requests and connections the server
 * counted. A server gets a function that turns a recorded request into a Reply, whose behaviour
 * can be to hang, trickle or break off. The fixture's io_context runs only inside run(), so
 * between two requests a client built on it makes no progress, while the servers go on by
 * themselves. Changes on a server's side are therefore awaited by polling. Connection counts are
 * what show whether a connection was reused, given up or opened anew.
 */
#include "support/http_client.hpp"

#include "fixtures/fake_http_server.hpp"
#include "fixtures/net_namespace.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <variant>

namespace orvessa::support {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::RecordedRequest;
using testing::Reply;
using Behaviour = Reply::Behaviour;
using Framing = Reply::Framing;

// Long enough never to fire in a test that does not wait for it.
constexpr HttpClientSettings roomy{.connect_timeout = 10s,
                                   .request_timeout = 10s,
                                   .request_timeout_start = TimeoutStart::connecting,
                                   .body_limit = 1024 * 1024};

// A hang must fail the test instead of blocking it.
constexpr auto hang_bound = 20s;

Reply answer(std::string body) { return Reply{.body = std::move(body)}; }

HttpEndpoint loopback(unsigned short port) { return {asio::ip::make_address("127.0.0.1"), port}; }

// Leaves method, headers, credentials and body at their defaults; tests that need others set them
// on the returned request.
HttpRequest get(const FakeHttpServer& server, std::string target = "/") {
    return {.endpoint = loopback(server.port()),
            .host = "127.0.0.1:" + std::to_string(server.port()),
            .target = std::move(target)};
}

// Blocks the thread without running io_, so it suits only conditions that a server reaches by
// itself or that the client has already caused. A condition that holds at once costs no wait; one
// that never holds gives false after hang_bound.
bool eventually(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + hang_bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The counterpart of eventually() for use inside a coroutine: it suspends, so a request on the
// same context goes on. It has no bound of its own and relies on the one in run().
asio::awaitable<void> until(std::function<bool()> done) {
    asio::steady_timer timer{co_await asio::this_coro::executor};
    while (!done()) {
        // Has to be set again in each round, as a timer that has already expired would complete at
        // once and turn the loop into a busy one.
        timer.expires_after(5ms);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

class HttpClientTest : public ::testing::Test {
protected:
    // Drives one coroutine to its end on the calling thread and hands back its value, or throws
    // what it threw. It may be called several times in a test, and what the client keeps between
    // the calls is part of what is tested.
    template <class T>
    T run(asio::awaitable<T> task) {
        // Only queues the coroutine; its first step is taken in run_for below.
        auto result = asio::co_spawn(io_, std::move(task), asio::use_future);
        // A context that ran out of work counts as stopped, so without this the second call in a
        // test would return from run_for at once.
        io_.restart();
        io_.run_for(hang_bound);
        // A wait of zero only asks for the state. Calling get() on an unfinished request would
        // block for good, since nobody else runs io_.
        if (result.wait_for(0s) != std::future_status::ready) throw std::runtime_error("the request did not finish");
        return result.get();
    }

    HttpResult send(HttpClient& client, HttpRequest request) { return run(client.send(std::move(request))); }

    HttpClient client(HttpClientSettings settings = roomy) { return HttpClient{io_.get_executor(), settings}; }

    // As a member it outlives the locals of a test body, so clients built on its executor are
    // destroyed first.
    asio::io_context io_;
};

TEST_F(HttpClientTest, SendsTheRequestAsGivenAndReturnsTheAnswer) {
    FakeHttpServer server{[](const RecordedRequest&) {
        return Reply{.status = 201, .headers = {{"X-Reply", "yes"}}, .body = "{\"result\":5}"};
    }};
    auto http = client();
    // Host and endpoint differ on purpose: the connection goes to the given address, and the name
    // is only sent along.
    HttpRequest request{.method = http::verb::post,
                        .endpoint = loopback(server.port()),
                        .host = "symcon.local:3777",
                        .target = "/api/",
                        .headers = {{"Content-Type", "application/json"}},
                        .body = "{\"id\":1}"};

    const auto result = send(http, request);
    ASSERT_TRUE(result) << result.error().detail;
    EXPECT_EQ(result->status, 201u);
    // Header names are matched without regard to case: the server sent "X-Reply".
    EXPECT_EQ(result->header("x-REPLY"), "yes");
    // A missing header is nullopt, which keeps it apart from one that is present but empty.
    EXPECT_EQ(result->header("X-Missing"), std::nullopt);
    EXPECT_EQ(result->body, "{\"result\":5}");

    const auto received = server.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].target, "/api/");
    EXPECT_EQ(received[0].header("Host"), "symcon.local:3777");
    EXPECT_EQ(received[0].header("Content-Type"), "application/json");
    // The request sets no such header; the client derives it from the 8 bytes of the body.
    EXPECT_EQ(received[0].header("Content-Length"), "8");
    EXPECT_EQ(received[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(received[0].body, "{\"id\":1}");
}

TEST_F(HttpClientTest, SendsBasicCredentialsAndKeepsThemOutOfFailures) {
    struct Case {
        BasicCredentials credentials;
        std::string header;
    };
    // The lengths cover the three ways Base64 can end. "Aladdin:open sesame" has 19 bytes, one
    // over a multiple of three, and ends in "=="; "user:" has 5 and ends in "="; "abc:de" has 6
    // and needs no padding. An empty password still keeps the colon.
    const Case cases[] = {
        {{"Aladdin", "open sesame"}, "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
        {{"test", "123\xC2\xA3"}, "Basic dGVzdDoxMjPCow=="},  // the password is sent as UTF-8
        {{"user", ""}, "Basic dXNlcjo="},
        {{"abc", "de"}, "Basic YWJjOmRl"},  // no padding
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        FakeHttpServer server{[](const RecordedRequest&) { return answer("ok"); }};
        auto http = client();
        auto request = get(server);
        request.credentials = c.credentials;
        ASSERT_TRUE(send(http, request));
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0].header("Authorization"), c.header);
    }

    // Breaks off only after the request has arrived, so the failure arises when the credentials
    // have already been in use.
    FakeHttpServer dropping{[](const RecordedRequest&) {
        return Reply{.body = std::string(100, 'x'), .behaviour = Behaviour::close_mid_body};
    }};
    auto http = client();
    auto request = get(dropping);
    request.credentials = BasicCredentials{"Aladdin", "open sesame"};
    const auto result = send(http, request);
    ASSERT_FALSE(result);
    // Looks for the plain password and, next, for the start of its encoded header. A prefix is
    // enough to catch a header that was quoted only in part.
    EXPECT_EQ(result.error().detail.find("sesame"), std::string::npos) << result.error().detail;
    EXPECT_EQ(result.error().detail.find("QWxhZGRp"), std::string::npos) << result.error().detail;
}

TEST_F(HttpClientTest, RedirectIsReturnedAsItIs) {
    FakeHttpServer server{[](const RecordedRequest&) {
        return Reply{.status = 302, .headers = {{"Location", "/elsewhere"}}};
    }};
    auto http = client();
    const auto result = send(http, get(server, "/start"));
    ASSERT_TRUE(result) << result.error().detail;
    EXPECT_EQ(result->status, 302u);
    EXPECT_EQ(result->header("Location"), "/elsewhere");
    // A second request here would mean that the client had followed the Location header.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/start");
}

TEST_F(HttpClientTest, BodyLimitAcceptsExactlyTheLimitAndStopsBeyondIt) {
    // Spans several chunks when chunked, so the limit is reached inside a later chunk.
    constexpr std::size_t limit = 10'000;
    struct Case {
        const char* name;
        Framing framing;
        Behaviour behaviour;
        std::size_t size;
        bool accepted;
    };
    // With a content length the excess is known in advance, so a body of 10000 bytes with one more
    // announced must already be refused. Chunked and until-close bodies announce no total, so
    // those servers send 10001 bytes before they hang.
    const Case cases[] = {
        {"length, exactly the limit", Framing::content_length, Behaviour::normal, limit, true},
        {"length, one byte more", Framing::content_length, Behaviour::normal, limit + 1, false},
        {"chunked, exactly the limit", Framing::chunked, Behaviour::normal, limit, true},
        {"chunked, one byte more", Framing::chunked, Behaviour::normal, limit + 1, false},
        {"until close, exactly the limit", Framing::until_close, Behaviour::normal, limit, true},
        {"until close, one byte more", Framing::until_close, Behaviour::normal, limit + 1, false},
        // The server never finishes these bodies: the client must stop at the limit, not wait
        // for the end (which would be a time-out).
        {"length announced one more, then hang", Framing::content_length, Behaviour::short_body_then_hang, limit,
         false},
        {"chunked past the limit, then hang", Framing::chunked, Behaviour::short_body_then_hang, limit + 1, false},
        {"until close past the limit, then hang", Framing::until_close, Behaviour::short_body_then_hang, limit + 1,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpServer server{[&](const RecordedRequest&) {
            return Reply{.body = std::string(c.size, 'b'), .framing = c.framing, .behaviour = c.behaviour};
        }};
        // Keeps the 10 s request limit, so a client that waited for the end of a hanging body
        // would report timed_out and fail the check of the kind.
        auto settings = roomy;
        settings.body_limit = limit;
        auto http = client(settings);
        const auto result = send(http, get(server));
        if (c.accepted) {
            ASSERT_TRUE(result) << result.error().detail;
            EXPECT_EQ(result->body, std::string(c.size, 'b'));
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind, HttpFailureKind::body_too_large) << result.error().detail;
        }
    }
}

TEST_F(HttpClientTest, RequestTimeOutEndsAnAnswerThatDoesNotComplete) {
    struct Case {
        const char* name;
        Behaviour behaviour;
        TimeoutStart start;
    };
    // In the trickle case bytes keep arriving, so a limit on silence alone would never fire; the
    // limit has to span the whole answer. The other two servers fall silent, one before any answer
    // and one within the body.
    const Case cases[] = {
        {"never answers", Behaviour::never_answer, TimeoutStart::sending},
        {"trickles past the limit", Behaviour::trickle, TimeoutStart::connecting},
        {"announces more than it sends", Behaviour::short_body_then_hang, TimeoutStart::sending},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Trickled at 20 ms a byte, the body would take 4 seconds.
        FakeHttpServer server{[&](const RecordedRequest&) {
            return Reply{.body = std::string(200, 't'), .behaviour = c.behaviour};
        }};
        // Only the request limit can fire here: connecting has 10 s, and the 200 bytes of the body
        // stay under 1024.
        auto http = client({.connect_timeout = 10s,
                            .request_timeout = 300ms,
                            .request_timeout_start = c.start,
                            .body_limit = 1024});
        const auto result = send(http, get(server));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, HttpFailureKind::timed_out) << result.error().detail;
        // A connection with an unfinished answer must be closed and not kept for the next request.
        EXPECT_TRUE(eventually([&] { return server.open_connections() == 0; }));
    }
}

TEST_F(HttpClientTest, ConnectTimeOutLimitsAConnectionThatIsNeverAccepted) {
    // A listener whose backlog is full drops further connection attempts without an answer.
    asio::ip::tcp::acceptor full{io_, {asio::ip::make_address("127.0.0.1"), 0}};
    // The constructor already listens with a longer backlog, and this call shortens it. With a
    // backlog of 0 Linux still completes one connection, which the next socket takes up.
    full.listen(0);
    // Must stay open until the request has ended, or its place in the queue could become free.
    asio::ip::tcp::socket queued{io_};
    queued.connect(full.local_endpoint());

    // The request limit is longer than hang_bound and starts only at sending, so a time-out
    // reported here can come only from the 200 ms for connecting.
    auto http = client({.connect_timeout = 200ms,
                        .request_timeout = 60s,
                        .request_timeout_start = TimeoutStart::sending,
                        .body_limit = 1024});
    const auto result = send(http, {.endpoint = loopback(full.local_endpoint().port()), .host = "x", .target = "/"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, HttpFailureKind::timed_out) << result.error().detail;
}

TEST_F(HttpClientTest, RefusedConnectionIsAConnectFailure) {
    unsigned short port;
    {
        // Port 0 lets the system choose a free port. The acceptor closes at the end of the block,
        // so nothing listens there any more and the attempt is refused at once instead of going
        // unanswered.
        asio::ip::tcp::acceptor closed{io_, {asio::ip::make_address("127.0.0.1"), 0}};
        port = closed.local_endpoint().port();
    }
    auto http = client();
    const auto result = send(http, {.endpoint = loopback(port), .host = "x", .target = "/"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, HttpFailureKind::connect_failed) << result.error().detail;
}

TEST_F(HttpClientTest, AnswerCutShortIsATransportFailure) {
    // One server stops within the body, the other before any answer. Both are transport failures
    // and not connect_failed, because the connection itself had been made.
    for (const auto behaviour : {Behaviour::close_mid_body, Behaviour::close_without_answer}) {
        FakeHttpServer server{[&](const RecordedRequest&) {
            return Reply{.body = std::string(1000, 'd'), .behaviour = behaviour};
        }};
        auto http = client();
        const auto result = send(http, get(server));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, HttpFailureKind::transport) << result.error().detail;
        // A fresh connection that broke is never tried again.
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

TEST_F(HttpClientTest, SequentialRequestsShareOneConnectionPerEndpoint) {
    FakeHttpServer first{[](const RecordedRequest& r) { return answer("first " + r.target); }};
    FakeHttpServer second{[](const RecordedRequest& r) { return answer("second " + r.target); }};
    // Held by pointer so that the test can destroy the client early and watch its last connection
    // close.
    auto http = std::make_unique<HttpClient>(client());

    for (const auto* target : {"/a", "/b", "/c"}) {
        const auto result = send(*http, get(first, target));
        ASSERT_TRUE(result) << result.error().detail;
        EXPECT_EQ(result->body, std::string("first ") + target);
    }
    EXPECT_EQ(first.accepted_connections(), 1u);
    // Servers number their connections from 1, so this shows that the three requests came over the
    // same one.
    for (const auto& request : first.requests()) EXPECT_EQ(request.connection, 1u);

    // Another endpoint gets its own connection, and the kept one is given up.
    const auto other = send(*http, get(second, "/d"));
    ASSERT_TRUE(other) << other.error().detail;
    EXPECT_EQ(other->body, "second /d");
    // The client holds one connection at a time: the request to the second server makes it close
    // the one to the first.
    EXPECT_TRUE(eventually([&] { return first.open_connections() == 0; }));

    // The client keeps nothing open once it is gone.
    EXPECT_EQ(second.open_connections(), 1u);
    // io_ does not run after this, so the destructor itself has to close the socket; a close left
    // to a later handler would not happen.
    http.reset();
    EXPECT_TRUE(eventually([&] { return second.open_connections() == 0; }));
}

TEST_F(HttpClientTest, ReconnectsWhenTheServerClosedTheKeptConnection) {
    FakeHttpServer server{[](const RecordedRequest&) { return Reply{.body = "ok", .close_after = true}; }};
    auto http = client();
    ASSERT_TRUE(send(http, get(server, "/1")));
    // Waits until the server has really closed, so the next request surely meets a dead
    // connection. The client has not been told, since io_ is idle meanwhile.
    ASSERT_TRUE(eventually([&] { return server.open_connections() == 0; }));

    const auto result = send(http, get(server, "/2"));
    ASSERT_TRUE(result) << result.error().detail;
    EXPECT_EQ(result->body, "ok");
    EXPECT_EQ(server.accepted_connections(), 2u);
    const auto received = server.requests();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].target, "/2");
    // The request was recorded once, on the new connection; the attempt on the old one never
    // reached the server.
    EXPECT_EQ(received[1].connection, 2u);
}

TEST_F(HttpClientTest, AKeptConnectionOutlivesTheLimitOfItsLastRequestAndEachRequestHasItsOwn) {
    FakeHttpServer server{[](const RecordedRequest& r) {
        return r.target == "/hang" ? Reply{.behaviour = Behaviour::never_answer} : answer("ok " + r.target);
    }};
    auto http = client({.connect_timeout = 10s,
                        .request_timeout = 200ms,
                        .request_timeout_start = TimeoutStart::sending,
                        .body_limit = 1024});
    ASSERT_TRUE(send(http, get(server, "/1")));

    // Idle for twice the request limit: the finished request's limit must not end the connection.
    run([]() -> asio::awaitable<int> {
        // Waits by running io_ and not by sleeping, so that a timer left over from the first
        // request would get its chance to fire and close the connection.
        asio::steady_timer idle{co_await asio::this_coro::executor, 400ms};
        co_await idle.async_wait(asio::use_awaitable);
        co_return 0;
    }());
    const auto second = send(http, get(server, "/2"));
    ASSERT_TRUE(second) << second.error().detail;
    EXPECT_EQ(second->body, "ok /2");
    // Still one connection: had the idle time ended it, the second request would have succeeded as
    // well, but over a new one.
    EXPECT_EQ(server.accepted_connections(), 1u);

    // A request on the kept connection is limited from its own start, and is not sent again.
    const auto hung = send(http, get(server, "/hang"));
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error().kind, HttpFailureKind::timed_out) << hung.error().detail;
    // One arrival each of /1, /2 and /hang. A request that timed out on a reused connection must
    // not be sent again.
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_TRUE(eventually([&] { return server.open_connections() == 0; }));
}

TEST_F(HttpClientTest, ResendsOnlyWhenAReusedConnectionClosedBeforeAnyAnswer) {
    struct Case {
        const char* name;
        Behaviour second_reply;
        std::optional<HttpFailureKind> failure;  // none: the second request succeeds
        std::size_t requests_received;
    };
    // The counts include the first request. When the connection closes without an answer there are
    // 1 + 1 + 1 = 3 arrivals, the last being the repeat; in the other cases the count stays at 2
    // and the failure is reported.
    const Case cases[] = {
        {"closed without an answer: sent again on a new connection", Behaviour::close_without_answer, std::nullopt, 3},
        {"closed mid-body: not sent again", Behaviour::close_mid_body, HttpFailureKind::transport, 2},
        {"no answer in time: not sent again", Behaviour::never_answer, HttpFailureKind::timed_out, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpServer server{[&](const RecordedRequest& r) {
            // Only the first arrival of the second request misbehaves.
            return r.target == "/2" && r.connection == 1
                       ? Reply{.body = std::string(100, 'x'), .behaviour = c.second_reply}
                       : answer("ok " + r.target);
        }};
        auto http = client({.connect_timeout = 10s,
                            .request_timeout = 500ms,
                            .request_timeout_start = TimeoutStart::sending,
                            .body_limit = 1024});
        // Leaves a kept connection behind, which the case depends on: on a fresh connection the
        // second request would not be repeated.
        ASSERT_TRUE(send(http, get(server, "/1")));

        const auto result = send(http, get(server, "/2"));
        if (c.failure) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind, *c.failure) << result.error().detail;
        } else {
            ASSERT_TRUE(result) << result.error().detail;
            EXPECT_EQ(result->body, "ok /2");
        }
        const auto received = server.requests();
        ASSERT_EQ(received.size(), c.requests_received);
        // With three arrivals this is the repeat, which came over a connection other than the
        // first and so got the normal answer.
        EXPECT_EQ(received.back().target, "/2");
    }
}

TEST_F(HttpClientTest, CancellingARequestClosesItsConnection) {
    using namespace asio::experimental::awaitable_operators;
    FakeHttpServer server{[](const RecordedRequest& r) {
        return r.target == "/hang" ? Reply{.behaviour = Behaviour::never_answer} : answer("ok");
    }};
    auto http = client();

    // Abandoned as soon as the server has the request, long before any time-out.
    auto raced = run([&]() -> asio::awaitable<std::variant<HttpResult, std::monostate>> {
        // until() ends once the server has recorded the request. The || operator then cancels
        // send() and returns only when that has ended too, so both captured objects are free again
        // afterwards.
        co_return co_await (http.send(get(server, "/hang")) || until([&] { return !server.requests().empty(); }));
    }());
    // Index 1 means that the condition won; index 0 would mean that the request had ended by
    // itself.
    EXPECT_EQ(raced.index(), 1u);
    EXPECT_TRUE(eventually([&] { return server.open_connections() == 0; }));

    // The client is still usable, on a new connection.
    const auto next = send(http, get(server, "/next"));
    ASSERT_TRUE(next) << next.error().detail;
    // The cancelled request's connection is not put back for reuse, so the next request opens the
    // second one.
    EXPECT_EQ(server.accepted_connections(), 2u);
}

TEST_F(HttpClientTest, DestroyingAPendingRequestClosesItsConnection) {
    FakeHttpServer server{[](const RecordedRequest&) { return Reply{.behaviour = Behaviour::never_answer}; }};
    // A context of its own, on the heap, so that the test can destroy it while the request is
    // suspended; the fixture's io_ lasts to the end of the test.
    auto io = std::make_unique<asio::io_context>();
    // Declared after the context but still alive when that is reset, so here the client is
    // destroyed after its context.
    HttpClient http{io->get_executor(), roomy};
    asio::co_spawn(*io, http.send(get(server)), asio::detached);
    const auto give_up = std::chrono::steady_clock::now() + hang_bound;
    while (server.requests().empty() && std::chrono::steady_clock::now() < give_up) io->run_for(5ms);
    // Makes sure that the request was under way; otherwise a count of no open connections would
    // prove nothing.
    ASSERT_EQ(server.requests().size(), 1u);

    io.reset();  // destroys the suspended request
    EXPECT_TRUE(eventually([&] { return server.open_connections() == 0; }));
}

TEST_F(HttpClientTest, ReachesAServerOnAPrivateAddressInsideANetworkNamespace) {
    if (!testing::can_make_net_namespaces()) GTEST_SKIP() << "making network namespaces needs root";
    testing::NetNamespace ns;
    ns.add_address("192.168.77.10/24");
    // A socket belongs to the network namespace in which it was created, so the server has to be
    // built inside. It then stays reachable there although the object is used from outside.
    const auto server = ns.inside([] {
        return std::make_unique<FakeHttpServer>([](const RecordedRequest&) { return answer("inside"); },
                                                "192.168.77.10", 3777);
    });
    auto http = client();
    // The whole send happens inside: run() drives io_ on the calling thread, and that is when the
    // client opens its socket. From outside, the private address would not lead to this server.
    const auto result = ns.inside([&] {
        return send(http, {.endpoint = {asio::ip::make_address("192.168.77.10"), 3777},
                           .host = "symcon.local:3777",
                           .target = "/api/"});
    });
    ASSERT_TRUE(result) << result.error().detail;
    EXPECT_EQ(result->body, "inside");
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(server->requests()[0].header("Host"), "symcon.local:3777");
}

}  // namespace
}  // namespace orvessa::support
