// The route table, the request guard and the JSON body reader, over a real loopback server.
#include "fixtures/server_harness.hpp"
#include "server/build_router.hpp"
#include "server/health_route.hpp"
#include "server/json_body.hpp"
#include "server/unconfigured_state.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace orvessa::server {
namespace {

using orvessa::testing::HeaderList;
using orvessa::testing::HttpReply;
using orvessa::testing::ServerHarness;
using verb = http::verb;

using testing::allowed;

using testing::unconfigured_state;

// A route that reads a body with one required string member and echoes it.
asio::awaitable<RouteAnswer> echo_route(const BridgeState&, const RouteRequest& request) {
    // The reader hands back either the parsed value or a refusal with its own status and message,
    // which the route passes on unchanged. The 415, 413 and 400 rows of the body table come out
    // here.
    auto body = read_json_body(request);
    if (!body) co_return error_response(body.error().status, body.error().message);
    // For a body that is valid JSON but not an object, such as an array, the pointer is null, and
    // the request ends in the same 422 as a missing member.
    const auto* object = body->if_object();
    const auto* id = object ? object->if_contains("id") : nullptr;
    if (id == nullptr || !id->is_string()) co_return error_response(422, shape_refusal("missing field `id`").message);
    // Only the id is echoed, so extra members are ignored and the reply stays small even for a
    // body of 2 MiB.
    co_return json_response(boost::json::serialize(boost::json::object{{"id", *id}}));
}

// The brackets show where each parameter begins and ends, so [a/b] cannot be mistaken for two
// segments. error_response is used with status 200 because it gives a plain text body.
asio::awaitable<RouteAnswer> param_route(const BridgeState&, const RouteRequest& request) {
    std::string joined;
    for (const auto& param : request.params) joined += "[" + param + "]";
    co_return error_response(200, joined);
}

// Refuses from inside a route, after the guard has let the request through, so that headers on a
// late refusal can be told from those on a refusal by the guard.
asio::awaitable<RouteAnswer> refusing_route(const BridgeState&, const RouteRequest&) {
    co_return error_response(401, "Missing bridge session token");
}

class RouterTest : public ::testing::Test {
protected:
    static std::shared_ptr<const Router> make_router() {
        auto router = std::make_shared<Router>(unconfigured_state());
        router->add(verb::get, "/health", health_route);
        router->add(verb::post, "/echo", echo_route);
        router->add(verb::get, "/items/{id}/parts/{package}", param_route);
        router->add(verb::post, "/refuse", refusing_route);
        return router;
    }
    ServerHarness server{make_router()};
};

TEST_F(RouterTest, UnknownPathsAre404EmptyWithoutCors) {
    // A trailing slash makes another path, and the empty segment in /items//parts/b does not count
    // as a value for {id}.
    for (const char* target : {"/unknown", "/health/", "/", "/items/a/parts", "/items//parts/b"}) {
        // The foreign host also gets 404 and not 403, so the route lookup has to come before the
        // guard.
        for (const char* host : {orvessa::testing::bridge_host, "evil.example:80"}) {
            auto reply = server.request(verb::get, target, {{"Host", host}, {"Origin", allowed}});
            EXPECT_EQ(reply.status, 404u) << target;
            EXPECT_EQ(reply.body, "") << target;
            EXPECT_TRUE(reply.has_no_cors()) << target;
        }
    }
}

TEST_F(RouterTest, MethodNotServedIs405WithAllowAndNoCors) {
    // The allowed Origin earns no CORS headers here because the method is refused before the guard
    // decides on the origin.
    auto reply = server.request(verb::put, "/health", {{"Origin", allowed}});
    EXPECT_EQ(reply.status, 405u);
    EXPECT_EQ(reply.header("allow"), "GET,HEAD,OPTIONS");
    EXPECT_EQ(reply.body, "");
    EXPECT_TRUE(reply.has_no_cors());

    // HEAD is offered only where GET is served, so it is missing from the Allow header of a route
    // that takes only POST.
    auto post_only = server.request(verb::get, "/echo");
    EXPECT_EQ(post_only.status, 405u);
    EXPECT_EQ(post_only.header("allow"), "POST,OPTIONS");
}

TEST_F(RouterTest, HeadAnswersLikeGetWithoutBody) {
    auto get = server.request(verb::get, "/items/a/parts/b");
    auto head = server.request(verb::head, "/items/a/parts/b");
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(head.body, "");
    // The length is that of the body GET would send, here 6 for [a][b], although HEAD carries
    // none.
    EXPECT_EQ(head.header("content-length"), get.header("content-length"));
    EXPECT_EQ(head.header("content-type"), "text/plain; charset=utf-8");
}

TEST_F(RouterTest, PathParametersArePercentDecodedSingleSegments) {
    EXPECT_EQ(server.request(verb::get, "/items/vq72-usb-A%20B/parts/com.orvessa.remote").body,
              "[vq72-usb-A B][com.orvessa.remote]");
    // The path is split before it is decoded, so %2F becomes a slash inside one parameter and does
    // not start a new segment. The query is no part of the last parameter.
    EXPECT_EQ(server.request(verb::get, "/items/a%2Fb/parts/%C3%A9?x=1").body, "[a/b][\xC3\xA9]");
    // %FF is not valid UTF-8, %zz has no hex digits, and %C3 opens a two-byte character that never
    // ends. Each matches a route, so the answer is 400 and not 404.
    for (const char* bad : {"/items/%FF/parts/b", "/items/%zz/parts/b", "/items/a/parts/%C3"}) {
        auto reply = server.request(verb::get, bad);
        EXPECT_EQ(reply.status, 400u) << bad;
        EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
    }
}

// One request to /health and the answer expected from the guard. Rows without a Host rely on the
// harness to send an accepted one, otherwise they would end in the host message.
struct GuardCase {
    const char* name;
    verb method;
    HeaderList headers;
    unsigned status;
    const char* body;
};

// RouterTest already derives from the gtest base class, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in that base a second time.
class GuardTest : public RouterTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(GuardTest, RefusesWithPlainTextAndNoCors) {
    const auto& c = GetParam();
    auto reply = server.request(c.method, "/health", c.headers);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_TRUE(reply.has_no_cors());
    // The table has one row that is not a refusal: its 204 has no body and so no content type to
    // check.
    if (c.status >= 400) {
        EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, GuardTest,
    ::testing::Values(
        GuardCase{"LocalhostHost", verb::get, {{"Host", "localhost:38950"}}, 403, "Forbidden bridge host"},
        GuardCase{"LocalhostHostPreflight", verb::options, {{"Host", "localhost:38950"}, {"Origin", allowed}}, 403,
                  "Forbidden bridge host"},
        GuardCase{"NoHost", verb::get, {{"Host", ""}}, 403, "Forbidden bridge host"},
        GuardCase{"HostWithoutPort", verb::get, {{"Host", "127.0.0.1"}}, 403, "Forbidden bridge host"},
        GuardCase{"Ipv6Host", verb::get, {{"Host", "[::1]:38950"}}, 403, "Forbidden bridge host"},
        GuardCase{"UnprintableHost", verb::get, {{"Host", "127.0.0.1:38950\x80"}}, 403, "Forbidden bridge host"},
        GuardCase{"OriginInCapitals", verb::get, {{"Origin", "http://LOCALHOST:8081"}}, 403,
                  "Forbidden bridge origin"},
        GuardCase{"OriginNull", verb::get, {{"Origin", "null"}}, 403, "Forbidden bridge origin"},
        GuardCase{"OriginStar", verb::get, {{"Origin", "*"}}, 403, "Wildcard bridge origin rejected"},
        GuardCase{"OriginSlash", verb::get, {{"Origin", "/"}}, 403, "Wildcard bridge origin rejected"},
        GuardCase{"OriginBlank", verb::get, {{"Origin", "  "}}, 403, "Missing bridge origin"},
        GuardCase{"ForeignExtension", verb::get, {{"Origin", "chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}},
                  403, "Forbidden bridge origin"},
        GuardCase{"PreflightCustomHeader", verb::options,
                  {{"Origin", allowed},
                   {"Access-Control-Request-Method", "POST"},
                   {"Access-Control-Request-Headers", "content-type, X-Custom"}},
                  403, "Forbidden bridge CORS header"},
        GuardCase{"PreflightPut", verb::options, {{"Origin", allowed}, {"Access-Control-Request-Method", "PUT"}}, 403,
                  "Forbidden bridge CORS method"},
        GuardCase{"PreflightForeignOrigin", verb::options,
                  {{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "GET"}}, 403,
                  "Forbidden bridge origin"},
        GuardCase{"PreflightWithoutOrigin", verb::options, {{"Access-Control-Request-Method", "POST"}}, 204, ""},
        // A request names one host and at most one origin; the first of several lines is not taken.
        GuardCase{"GoodHostThenForeignHost", verb::get, {{"Host", "127.0.0.1:38950"}, {"Host", "evil.example"}}, 400,
                  "Duplicate bridge host"},
        GuardCase{"SameHostTwice", verb::get, {{"Host", "127.0.0.1:38950"}, {"Host", "127.0.0.1:38950"}}, 400,
                  "Duplicate bridge host"},
        GuardCase{"TwoHostsWithAForeignOrigin", verb::get,
                  {{"Host", "127.0.0.1:38950"}, {"Host", "127.0.0.1:38950"}, {"Origin", "https://evil.example"}}, 400,
                  "Duplicate bridge host"},
        GuardCase{"TwoHostsPreflight", verb::options,
                  {{"Host", "127.0.0.1:38950"}, {"Host", "127.0.0.1:38950"}, {"Origin", allowed}}, 400,
                  "Duplicate bridge host"},
        GuardCase{"AllowedOriginThenForeignOrigin", verb::get, {{"Origin", allowed}, {"Origin", "https://evil.example"}},
                  403, "Forbidden bridge origin"},
        GuardCase{"SameAllowedOriginTwice", verb::get, {{"Origin", allowed}, {"Origin", allowed}}, 403,
                  "Forbidden bridge origin"},
        GuardCase{"AllowedOriginThenUnprintableOrigin", verb::get, {{"Origin", allowed}, {"Origin", "\x80"}}, 403,
                  "Forbidden bridge origin"},
        GuardCase{"TwoOriginsPreflight", verb::options,
                  {{"Origin", allowed}, {"Origin", allowed}, {"Access-Control-Request-Method", "GET"}}, 403,
                  "Forbidden bridge origin"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RouterTest, AllowedOriginGetsCorsOnEveryAnswer) {
    // The origin is sent with a trailing slash and answered without it, so the header holds the
    // normalised form that a browser compares. The CORS headers are on the 401 too, without which
    // a page could not read the refusal.
    auto reply = server.request(verb::post, "/refuse", {{"Origin", "http://localhost:8081/"}});
    EXPECT_EQ(reply.status, 401u);
    EXPECT_EQ(reply.body, "Missing bridge session token");
    EXPECT_EQ(reply.header("access-control-allow-origin"), "http://localhost:8081");
    EXPECT_EQ(reply.header("access-control-allow-methods"), "GET, POST, OPTIONS");
    EXPECT_EQ(reply.header("access-control-allow-headers"), "Authorization, Content-Type");
    EXPECT_EQ(reply.header("access-control-max-age"), "600");
    EXPECT_EQ(reply.header("vary"), "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
    EXPECT_FALSE(reply.has("access-control-allow-private-network"));
    EXPECT_FALSE(reply.has("access-control-allow-credentials"));

    // A request without an Origin still reaches the route, as the 401 shows, but gets no CORS
    // headers.
    auto plain = server.request(verb::post, "/refuse");
    EXPECT_EQ(plain.status, 401u);
    EXPECT_TRUE(plain.has_no_cors());
}

TEST_F(RouterTest, PreflightIsAnsweredByTheGuard) {
    // No OPTIONS route was added for /echo, so the answer comes from the guard. Requested method
    // and header names are matched without regard to case, and the private-network value is also
    // trimmed of blanks.
    auto reply = server.request(verb::options, "/echo",
                                {{"Origin", allowed},
                                 {"Access-Control-Request-Method", "post"},
                                 {"Access-Control-Request-Headers", "content-type, AUTHORIZATION"},
                                 {"Access-Control-Request-Private-Network", " TRUE "}});
    EXPECT_EQ(reply.status, 204u);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(reply.header("access-control-allow-origin"), allowed);
    EXPECT_EQ(reply.header("access-control-allow-private-network"), "true");

    // A preflight that names no method or headers is accepted as well, and the private-network
    // header stays away because it was not asked for.
    auto without_private = server.request(verb::options, "/echo", {{"Origin", allowed}});
    EXPECT_EQ(without_private.status, 204u);
    EXPECT_EQ(without_private.header("access-control-allow-origin"), allowed);
    EXPECT_FALSE(without_private.has("access-control-allow-private-network"));

    // A normal request never gets the private-network header, even when it asks.
    auto get = server.request(verb::get, "/items/a/parts/b",
                              {{"Origin", allowed}, {"Access-Control-Request-Private-Network", "true"}});
    EXPECT_FALSE(get.has("access-control-allow-private-network"));
}

// One POST to /echo. An empty content_type means that the header is not sent at all, and the
// expected body is a prefix because parser details may follow it.
struct BodyCase {
    const char* name;
    const char* content_type;
    std::string body;
    unsigned status;
    const char* body_prefix;
};

class BodyReaderTest : public RouterTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(BodyReaderTest, RefusalsReachTheClientWithCors) {
    const auto& c = GetParam();
    HeaderList headers{{"Origin", allowed}};
    if (*c.content_type) headers.emplace_back("Content-Type", c.content_type);
    auto reply = server.request(verb::post, "/echo", headers, c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_TRUE(reply.body.starts_with(c.body_prefix)) << reply.body;
    // Checked for refusals and successes alike, since the body is read only after the guard has
    // accepted the origin.
    EXPECT_EQ(reply.header("access-control-allow-origin"), allowed);
}

// Builds a valid document of exactly the given size: the head takes 17 bytes, the closing quote
// and brace 2, and the padding the rest. For 2097152 bytes that is 2097133 letters. A size below
// 19 would make the unsigned subtraction wrap.
std::string json_of_size(std::size_t size) {
    const std::string head = R"({"id":"x","pad":")";
    return head + std::string(size - head.size() - 2, 'a') + "\"}";
}

// The statuses separate the stages: 415 for the content type, 413 for the size, 400 for text that
// is not JSON, 422 for JSON of the wrong shape. Repeated names are refused at any depth, as
// NestedDuplicate shows inside an array. The limit of 2 MiB is inclusive, so one byte more turns
// 200 into 413. Media types match without regard to case, and parameters and a +json suffix are
// accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, BodyReaderTest,
    ::testing::Values(
        BodyCase{"TextPlain", "text/plain", R"({"id":"x"})", 415, "Expected request with `Content-Type: application/json`"},
        BodyCase{"NoContentType", "", R"({"id":"x"})", 415, "Expected request with `Content-Type: application/json`"},
        BodyCase{"NotJson", "application/json", "{\"id\":", 400, "Failed to parse the request body as JSON"},
        BodyCase{"TrailingText", "application/json", R"({"id":"x"} x)", 400, "Failed to parse the request body as JSON"},
        BodyCase{"InvalidUtf8", "application/json", "{\"id\":\"\xFF\"}", 400, "Failed to parse the request body as JSON"},
        BodyCase{"MissingMember", "application/json", R"({"other":1})", 422,
                 "Failed to deserialize the JSON body into the target type"},
        BodyCase{"DuplicateMember", "application/json", R"({"id":"a","id":"b"})", 422,
                 "Failed to deserialize the JSON body into the target type: duplicate field `id`"},
        BodyCase{"NestedDuplicate", "application/json", R"({"id":"a","x":[{"k":1,"k":2}]})", 422,
                 "Failed to deserialize the JSON body into the target type"},
        BodyCase{"TooLarge", "application/json", json_of_size(2 * 1024 * 1024 + 1), 413,
                 "Failed to buffer the request body"},
        BodyCase{"ExactlyTheLimit", "application/json", json_of_size(2 * 1024 * 1024), 200, R"({"id":"x"})"},
        BodyCase{"JsonWithCharset", "Application/JSON; charset=utf-8", R"({"id":"x","more":true})", 200,
                 R"({"id":"x"})"},
        BodyCase{"JsonSuffix", "application/vnd.orvessa+json", R"({"id":"x"})", 200, R"({"id":"x"})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RouterTest, KeepAliveServesSeveralRequestsOnOneConnection) {
    const std::string get = "GET /items/a/parts/b HTTP/1.1\r\nHost: 127.0.0.1:38950\r\n\r\n";
    const std::string last = "GET /items/c/parts/d HTTP/1.1\r\nHost: 127.0.0.1:38950\r\nConnection: close\r\n\r\n";
    // Both requests go out together, so the second is already waiting when the first is answered.
    // The server must not drop bytes it has read beyond the first request. Only the second asks to
    // close, which gives the received stream an end.
    auto received = server.raw(get + last);
    EXPECT_NE(received.find("[a][b]"), std::string::npos);
    EXPECT_NE(received.find("[c][d]"), std::string::npos);
}

TEST_F(RouterTest, MalformedRequestsAreRefusedAndTheServerGoesOn) {
    // The three inputs fail at different points: the request line, a Content-Length that is not a
    // number, and a header field of 64 KiB.
    for (std::string bad : {std::string("NOT A REQUEST\r\n\r\n"), std::string("GET / HTTP/1.1\r\nHost: x\r\nContent-Length: zz\r\n\r\n"),
                            "GET /health HTTP/1.1\r\nHost: 127.0.0.1:38950\r\nX-Big: " + std::string(64 * 1024, 'a') + "\r\n\r\n"}) {
        auto received = server.raw(bad);
        // Any 4xx will do, since the exact status depends on where parsing stopped.
        EXPECT_TRUE(received.starts_with("HTTP/1.1 4")) << received.substr(0, 40);
    }
    // A normal request on the same server shows that the bad ones harmed no more than their own
    // connections.
    EXPECT_EQ(server.request(verb::get, "/items/a/parts/b").status, 200u);
}

}  // namespace
}  // namespace orvessa::server
