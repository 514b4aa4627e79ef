// POST /discover over a real loopback server: refusals in-process, a scan inside a private LAN.
#include "server/build_router.hpp"

#include "discovery/discovery_lan.hpp"
#include "fixtures/bridge_process.hpp"
#include "fixtures/fake_http_server.hpp"
#include "fixtures/server_harness.hpp"
#include "server/unconfigured_state.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>

namespace orvessa::server {
namespace {

using orvessa::testing::HeaderList;
using orvessa::testing::ServerHarness;
using verb = http::verb;

using testing::allowed;
// The tests post discovery requests to a server whose state they share, so they can issue session
// tokens without a handshake. Refusals are checked in this process: first unreadable bodies and
// missing sessions, then values that make no sense. The scan needs a private network, so one test
// sets up the addresses and a fake Roku, then starts this same test binary again inside that
// namespace. This variable tells the child from an ordinary run: LanChild runs only when it is
// set, and the test that starts the child only when it is not.
constexpr const char* lan_child_variable = "ORVESSA_DISCOVER_ROUTE_LAN_CHILD";

using testing::unconfigured_state;

// Holds a state and a server built from it. A token issued through state_ is accepted by server_,
// which the tests with session headers depend on.
class DiscoverRoute : public ::testing::Test {
protected:
    DiscoverRoute() : state_(unconfigured_state()), server_(build_router_with_state(state_)) {}

    // Issues a new token on each call; value() throws if none can be issued, which fails the test.
    HeaderList session_headers() const {
        return {{"Origin", allowed},
                {"Content-Type", "application/json"},
                {"Authorization", "Bearer " + state_.sessions.issue_token().value().token}};
    }
    orvessa::testing::HttpReply discover(const HeaderList& headers, std::string body) const {
        return server_.request(verb::post, "/discover", headers, std::move(body));
    }

    // Must stay above server_: members are initialised in the order of declaration, and the router
    // is built from this one.
    BridgeState state_;
    ServerHarness server_;
};

TEST_F(DiscoverRoute, RefusesUnreadableBodiesBeforeTheSession) {
    const HeaderList no_token{{"Origin", allowed}, {"Content-Type", "application/json"}};
    // The rows without a token show that the body is read first: they get 415, 400 or 422, and 401
    // only once the body is readable. The bad token row also has a two-part subnet, yet gets 401,
    // so values are checked after the session. 65536 is one more than 16 bits can hold.
    struct Case {
        const char* name;
        HeaderList headers;
        std::string body;
        unsigned status;
        std::string body_start;
    } cases[] = {
        {"text body", {{"Origin", allowed}, {"Content-Type", "text/plain"}}, "{}", 415,
         "Expected request with `Content-Type: application/json`"},
        {"not json", no_token, "{source", 400, "Failed to parse the request body as JSON"},
        {"missing member", no_token, R"({"source":"ALL","subnetPrefix":"192.168.1","from":1})", 422,
         "Failed to deserialize the JSON body into the target type"},
        {"short array", no_token, R"(["ALL","192.168.1",1])", 422,
         "Failed to deserialize the JSON body into the target type"},
        {"number too large", no_token, R"({"source":"ALL","subnetPrefix":"192.168.1","from":1,"to":65536})", 422,
         "Failed to deserialize the JSON body into the target type"},
        {"member twice", no_token, R"({"source":"ALL","source":"ROKU","subnetPrefix":"192.168.1","from":1,"to":2})",
         422, "Failed to deserialize the JSON body into the target type"},
        {"no token", no_token, R"({"source":"ALL","subnetPrefix":"192.168.1","from":1,"to":2})", 401, ""},
        {"bad token",
         {{"Origin", allowed}, {"Content-Type", "application/json"}, {"Authorization", "Bearer nope"}},
         R"({"source":"ALL","subnetPrefix":"192.168","from":1,"to":2})", 401, "Invalid bridge session token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = discover(c.headers, c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_TRUE(reply.body.starts_with(c.body_start)) << reply.body;
        // Refusals need this header too, or a browser would keep the reply from the page.
        EXPECT_EQ(reply.header("access-control-allow-origin"), allowed);
    }
}

TEST_F(DiscoverRoute, RefusesInvalidRequestsWithTheirMessage) {
    // The second row sends the members as an array, in the order source, subnet, from, to. In the
    // third, 300 is no valid octet either, but the message is about 300 being greater than 0.
    struct Case {
        std::string body;
        std::string message;
    } cases[] = {
        {R"({"source":"ALL","subnetPrefix":"192.168","from":1,"to":2})", "Subnet prefix must contain three IPv4 octets"},
        {R"(["ALL","192.168.1.0",1,2])", "Subnet prefix must contain three IPv4 octets"},
        {R"({"source":"ALL","subnetPrefix":"192.168.1","from":300,"to":0})", "Discovery start must not exceed discovery end"},
        {R"({"source":"lg-webos","subnetPrefix":"192.168.1","from":1,"to":2})", "Unsupported discovery source"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto reply = discover(session_headers(), c.body);
        EXPECT_EQ(reply.status, 400u);
        EXPECT_EQ(reply.body, c.message);
        EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
    }
}

// Runs only as the child started by ScansThePrivateLan, whose whole process (every thread,
// the blocking pool included) lives in the test's namespace.
TEST_F(DiscoverRoute, LanChild) {
    if (std::getenv(lan_child_variable) == nullptr) GTEST_SKIP() << "runs inside ScansThePrivateLan";
    // Blanks, lower case and trailing dots are accepted and cleaned up. The range covers .20 to
    // .23; .20 exists but runs no server, so only .23 may be listed.
    const auto reply =
        discover(session_headers(), R"({"source":" roku ","subnetPrefix":"192.168.77..","from":20,"to":23})");
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_EQ(reply.body, R"([{"ip":"192.168.77.23","port":"8060","name":"Den Roku","source":"ROKU"}])");
}

TEST(DiscoverRouteOnLan, ScansThePrivateLan) {
    if (!orvessa::testing::can_make_net_namespaces()) GTEST_SKIP() << "needs network namespaces";
    // Keeps a child from starting children of its own.
    if (std::getenv(lan_child_variable) != nullptr) GTEST_SKIP() << "the parent of LanChild";
    discovery::testing::DiscoveryLan lan({"192.168.77.20/24", "192.168.77.23/24"});
    const auto exit = lan.ns().inside([&] {
        // Gives the same description for any path. It is declared before the child and so outlives
        // it.
        orvessa::testing::FakeHttpServer roku(
            [](const orvessa::testing::RecordedRequest&) {
                return orvessa::testing::Reply{.body = "<device-info><serial-number>1</serial-number>"
                                              "<user-device-name>Den Roku</user-device-name></device-info>"};
            },
            "192.168.77.23", 8060);
        orvessa::testing::BridgeProcess::Options options;
        // The link is resolved here, because /proc/self means whichever process opens it.
        options.binary = std::filesystem::read_symlink("/proc/self/exe");
        options.args = {"--gtest_filter=DiscoverRoute.LanChild"};
        options.env = {std::string(lan_child_variable) + "=1"};
        orvessa::testing::BridgeProcess child(lan.ns(), std::move(options));
        const auto status = child.wait_exit(std::chrono::seconds(60));
        return std::pair{status, child.out()};
    });
    // Empty if the child did not exit within 60 seconds; the lines below dereference it.
    ASSERT_TRUE(exit.first.has_value());
    EXPECT_TRUE(WIFEXITED(*exit.first) && WEXITSTATUS(*exit.first) == 0) << exit.second;
    // A skipped test also exits with 0, so the output must show that one test really passed.
    EXPECT_NE(exit.second.find("[  PASSED  ] 1 test"), std::string::npos) << exit.second;
}

}  // namespace
}  // namespace orvessa::server
