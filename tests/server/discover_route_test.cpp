// POST /discover over a real loopback server: refusals in-process, a scan inside a private LAN.
#include "server/build_router.hpp"

#include "discovery/discovery_lan.hpp"
#include "fixtures/bridge_process.hpp"
#include "fixtures/fake_http_server.hpp"
#include "fixtures/server_harness.hpp"
#include "server/unconfigured_state.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include <filesystem>
#include <sys/wait.h>

namespace orvessa::server {
namespace {

using orvessa::testing::HeaderList;
using orvessa::testing::ServerHarness;
using verb = http::verb;

using testing::allowed;
// Only the presence of these two variables is tested, not their value. Each splits a pair of
// tests: the child test skips without its variable and the parent test skips with it, so a plain
// run of the binary starts the child and the child starts nothing further.
constexpr const char* lan_child_variable = "ORVESSA_DISCOVER_ROUTE_LAN_CHILD";
constexpr const char* reach_child_variable = "ORVESSA_DISCOVER_ROUTE_REACH_CHILD";

using testing::unconfigured_state;

// Runs the test `filter` of this binary as a child process inside `ns`, with `variable` set;
// the exit passes when the child ran and passed its one test.
void expect_child_passes(const orvessa::testing::NetNamespace& ns, const char* filter, const char* variable) {
    // An ASSERT in here returns from this helper alone, so the calling test goes on after a
    // failure.
    orvessa::testing::BridgeProcess::Options options;
    // Resolving the link first gives the child the real path of this test binary, so the child
    // holds the same tests as its parent.
    options.binary = std::filesystem::read_symlink("/proc/self/exe");
    options.args = {std::string("--gtest_filter=") + filter};
    options.env = {std::string(variable) + "=1"};
    orvessa::testing::BridgeProcess child(ns, std::move(options));
    const auto status = child.wait_exit(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << child.out();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << child.out();
    // A zero exit status is not enough: gtest also exits with 0 when the filter matches no test or
    // when the test skipped itself. Then the summary counts 0 passed tests and this search fails.
    EXPECT_NE(child.out().find("[  PASSED  ] 1 test"), std::string::npos) << child.out();
}

// The server's router is built from the fixture's own state, so a token issued through state_ is
// one that the running server must accept. No request leaves the process except those that a test
// sends to this server or that a scan makes.
class DiscoverRoute : public ::testing::Test {
protected:
    DiscoverRoute() : state_(unconfigured_state()), server_(build_router_with_state(state_)) {}

    // Issues a new token on each call, so a test can call it once per request.
    HeaderList session_headers() const {
        return {{"Origin", allowed},
                {"Content-Type", "application/json"},
                {"Authorization", "Bearer " + state_.sessions.issue_token().value().token}};
    }
    orvessa::testing::HttpReply discover(const HeaderList& headers, std::string body) const {
        return server_.request(verb::post, "/discover", headers, std::move(body));
    }

    // Must stay declared before server_: members are initialised in declaration order, and the
    // initialiser of server_ reads state_.
    BridgeState state_;
    ServerHarness server_;
};

// Pins the order of the checks: content type, JSON syntax, shape of the body, session, and after
// these the values. The "missing member" case has no token and still gets 422, not 401; the "bad
// token" case has a two-octet prefix and still gets 401, not 400.
TEST_F(DiscoverRoute, RefusesUnreadableBodiesBeforeTheSession) {
    const HeaderList no_token{{"Origin", allowed}, {"Content-Type", "application/json"}};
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
        // An empty body_start matches any body, so the "no token" case checks the status and the
        // origin header but not the text.
        EXPECT_TRUE(reply.body.starts_with(c.body_start)) << reply.body;
        // Refusals carry the CORS header too; without it a browser would hide the status and the
        // message from the page.
        EXPECT_EQ(reply.header("access-control-allow-origin"), allowed);
    }
}

// These bodies have the right shape, so they pass the reading step and fail on their values. A
// start of 300 is read without complaint, unlike the 65536 above, and is then refused because 300
// is greater than the end, 0.
TEST_F(DiscoverRoute, RefusesInvalidRequestsWithTheirMessage) {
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
        // A valid session is needed to get this far; without one the answer would be 401 whatever
        // the values.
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
    const auto reply =
        discover(session_headers(), R"({"source":" roku ","subnetPrefix":"192.168.77..","from":20,"to":23})");
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    // The request spelled the source " roku " and the prefix "192.168.77..", so this also checks
    // that blanks, letter case and trailing dots are normalised. Of hosts 20 to 23 only 23 runs a
    // server; the silent ones must leave no entry and no error.
    EXPECT_EQ(reply.body, R"([{"ip":"192.168.77.23","port":"8060","name":"Den Roku","source":"ROKU"}])");
}

TEST(DiscoverRouteOnLan, ScansThePrivateLan) {
    if (!orvessa::testing::can_make_net_namespaces()) GTEST_SKIP() << "needs network namespaces";
    if (std::getenv(lan_child_variable) != nullptr) GTEST_SKIP() << "the parent of LanChild";
    discovery::testing::DiscoveryLan lan({"192.168.77.20/24", "192.168.77.23/24"});
    lan.ns().inside([&] {
        // Created inside the namespace, so that its listening socket belongs to the private LAN,
        // and kept alive by this scope until the child has ended. It gives the same reply to any
        // request.
        orvessa::testing::FakeHttpServer roku(
            [](const orvessa::testing::RecordedRequest&) {
                return orvessa::testing::Reply{.body = "<device-info><serial-number>1</serial-number>"
                                              "<user-device-name>Den Roku</user-device-name></device-info>"};
            },
            "192.168.77.23", 8060);
        expect_child_passes(lan.ns(), "DiscoverRoute.LanChild", lan_child_variable);
    });
}

// Runs only as the child started by ProbesOnlyHomeNetworks, inside its namespace, whose LAN is
// 100.64.3.0/24 (not a private range) and where a Roku answers at host 9 of every network below.
TEST_F(DiscoverRoute, ReachChild) {
    if (std::getenv(reach_child_variable) == nullptr) GTEST_SKIP() << "runs inside ProbesOnlyHomeNetworks";
    const auto health = server_.request(verb::get, "/health");
    // Checked first because the last request below relies on it: 100.64.3 is accepted for being
    // the computer's own LAN, so the bridge must have detected that prefix.
    ASSERT_NE(health.body.find(R"("lanSubnetPrefix":"100.64.3")"), std::string::npos) << health.body;
    // The last prefix is 203.0.113 with blanks and extra dots: the range check has to apply to the
    // cleaned prefix, or such a spelling would slip past it.
    for (const char* prefix : {"127.0.0", "169.254.169", "203.0.113", " 203.0.113.. "}) {
        SCOPED_TRACE(prefix);
        const auto reply = discover(session_headers(), std::string(R"({"source":"ROKU","subnetPrefix":")") + prefix +
                                                           R"(","from":9,"to":9})");
        EXPECT_EQ(reply.status, 400u);
        EXPECT_EQ(reply.body, "Subnet prefix must be a private IPv4 network");
    }
    // The computer's own LAN is scanned, whatever its range.
    const auto lan = discover(session_headers(), R"({"source":"ROKU","subnetPrefix":"100.64.3","from":9,"to":9})");
    EXPECT_EQ(lan.status, 200u);
    // The name contains the server's address, which shows that the reply came from the Roku at
    // that host.
    EXPECT_EQ(lan.body, R"([{"ip":"100.64.3.9","port":"8060","name":"Roku 100.64.3.9","source":"ROKU"}])");
}

TEST(DiscoverRouteOnLan, ProbesOnlyHomeNetworks) {
    if (!orvessa::testing::can_make_net_namespaces()) GTEST_SKIP() << "needs network namespaces";
    if (std::getenv(reach_child_variable) != nullptr) GTEST_SKIP() << "the parent of ReachChild";
    // Loopback, the cloud metadata address, a public network and the computer's own LAN, each
    // with a Roku at host 9; the system's way out goes through the LAN's address.
    discovery::testing::DiscoveryLan lan({"169.254.169.9/16", "203.0.113.9/24", "100.64.3.9/24"});
    // The src address is what the kernel picks as the local address for destinations in that
    // block. With three networks present, this settles which one counts as the way out.
    const auto route = "ip -n " + lan.ns().name() + " route add 192.0.2.0/24 dev lo src 100.64.3.9 >/dev/null 2>&1";
    ASSERT_EQ(std::system(route.c_str()), 0);
    const std::vector<std::string> rokus{"127.0.0.9", "169.254.169.9", "203.0.113.9", "100.64.3.9"};
    const auto requests = lan.ns().inside([&] {
        std::vector<std::unique_ptr<orvessa::testing::FakeHttpServer>> servers;
        for (const auto& address : rokus) {
            servers.push_back(std::make_unique<orvessa::testing::FakeHttpServer>(
                [address](const orvessa::testing::RecordedRequest&) {
                    return orvessa::testing::Reply{.body = "<device-info><serial-number>1</serial-number>"
                                                           "<user-device-name>Roku " + address +
                                                           "</user-device-name></device-info>"};
                },
                address, 8060));
        }
        expect_child_passes(lan.ns(), "DiscoverRoute.ReachChild", reach_child_variable);
        // Counted after the child has ended and while the servers still exist, in the order of
        // rokus. The counts show that a refused prefix was not probed, which a 400 answer alone
        // would not.
        std::vector<std::size_t> counts;
        for (const auto& server : servers) counts.push_back(server->requests().size());
        return counts;
    });
    // No probe reached the refused networks; the LAN's Roku was asked once.
    EXPECT_EQ(requests, (std::vector<std::size_t>{0, 0, 0, 1}));
}

}  // namespace
}  // namespace orvessa::server
