// POST /symcon/catalog and POST /openccu/catalog through the bridge's HTTP service.
#include "fixtures/fake_adb.hpp"
#include "fixtures/fake_http_server.hpp"
#include "fixtures/fake_openccu.hpp"
#include "fixtures/fake_symcon.hpp"
#include "fixtures/net_namespace.hpp"
#include "fixtures/server_harness.hpp"
#include "fixtures/run_coroutine.hpp"
#include "server/build_router.hpp"
#include "server/controller_catalog_routes.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <mutex>

namespace orvessa::server {
namespace {

namespace json = boost::json;
using orvessa::testing::HeaderList;
using orvessa::testing::ServerHarness;
using verb = http::verb;

// The tests send catalog requests to a router served over HTTP and compare status, headers and
// body. They follow a request through its stages: content type, JSON and shape, then origin and
// session, then the import itself. Most use a fake adb only to build the router; the last one also
// puts fake controllers on private addresses inside a network namespace, so a whole import can
// run. One test skips the server and awaits answer_import directly with coroutines made for it.
// This origin goes with the handshake and the requests that need the token.
constexpr const char* origin = "http://127.0.0.1:8081";

// Callers declare the fake adb before the server that uses this router, so it is destroyed after
// it.
std::shared_ptr<const Router> bridge_router(const orvessa::testing::FakeAdb& adb) {
    return build_router_with_state(
        BridgeState{adb.runtime(), security::OriginPolicy::from_values(std::nullopt, std::nullopt)});
}

// A failed handshake is only recorded with EXPECT, since the fatal ASSERT macros cannot be used in
// a function that returns a value. If the reply is then not JSON, parse() throws and ends the
// test.
std::string session_token(const ServerHarness& server) {
    const auto reply = server.request(verb::post, "/session/handshake", {{"Origin", origin}});
    EXPECT_EQ(reply.status, 200u) << reply.body;
    return std::string(json::parse(reply.body).at("token").as_string());
}

// An empty token leaves the Authorization header out altogether, which is how the table below gets
// a request without a session.
HeaderList json_headers(const std::string& token = {}) {
    HeaderList headers{{"Origin", origin}, {"Content-Type", "application/json"}};
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    return headers;
}

// Address and port must match the fake server started in ImportsFromControllersOnTheLan; the same
// holds for the OpenCCU body below.
const std::string symcon_body = R"({"host":"192.168.77.30","port":3777,"email":"owner@example.com","password":"pw"})";
const std::string openccu_body = R"({"host":"192.168.77.40","port":80,"username":"Admin","password":"secret"})";

TEST(ControllerCatalogRoutes, BodiesAreReadAndCheckedBeforeTheSession) {
    orvessa::testing::FakeAdb adb;
    ServerHarness server{bridge_router(adb)};
    // The rows show the order of the checks by being wrong in more than one way. Those with a bad
    // type, shape or syntax also lack a token, yet get 415, 422 or 400 and not 401. The row
    // without an Origin lacks a token too and gets 403. Unknown members are refused at the top
    // level (token) and deep inside a selection (x).
    const struct {
        const char* path;
        std::string body;
        HeaderList headers;
        unsigned status;
        std::string body_start;
    } cases[] = {
        {"/symcon/catalog", symcon_body, {{"Origin", origin}, {"Content-Type", "text/plain"}}, 415,
         "Expected request with `Content-Type: application/json`"},
        {"/symcon/catalog", R"({"host":"h","port":1,"email":"e","password":"p","token":"x"})", json_headers(), 422,
         "Failed to deserialize the JSON body into the target type"},
        {"/symcon/catalog", R"({"host":"h","port":1,"email":"e"})", json_headers(), 422,
         "Failed to deserialize the JSON body into the target type"},
        {"/symcon/catalog", "{", json_headers(), 400, "Failed to parse the request body as JSON"},
        {"/symcon/catalog", symcon_body, json_headers(), 401, "Missing bridge session token"},
        {"/openccu/catalog",
         R"({"host":"h","port":1,"username":"u","password":"","selection":{"devices":[{"interface":"i","address":"a","x":1}],"programIds":[]}})",
         json_headers(), 422, "Failed to deserialize the JSON body into the target type"},
        {"/openccu/catalog", openccu_body, {{"Content-Type", "application/json"}}, 403, ""},
        {"/openccu/catalog", openccu_body, json_headers("not-a-token"), 401, ""},
    };
    for (const auto& c : cases) {
        const auto reply = server.request(verb::post, c.path, c.headers, c.body);
        EXPECT_EQ(reply.status, c.status) << c.path << " " << c.body;
        // Each text starts with an empty string, so rows with an empty body_start check the status
        // alone.
        EXPECT_TRUE(reply.body.starts_with(c.body_start)) << reply.body;
    }
}

TEST(ControllerCatalogRoutes, ImportFailuresAnswer400WithTheMessage) {
    orvessa::testing::FakeAdb adb;
    ServerHarness server{bridge_router(adb)};
    const std::string token = session_token(server);
    // This body has the right shape and a valid session, so the 400 comes from the import's own
    // check of the values.
    const auto symcon = server.request(verb::post, "/symcon/catalog", json_headers(token),
                                       R"({"host":"symcon.local:3777","port":3777,"email":"e","password":"p"})");
    EXPECT_EQ(symcon.status, 400u);
    EXPECT_EQ(symcon.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(symcon.body, "Enter a local IP-Symcon address, port, email and password.");
    // The selection names the same interface and address twice. The shape is fine, so this is a
    // 400 and not a 422.
    const auto openccu =
        server.request(verb::post, "/openccu/catalog", json_headers(token),
                       R"({"host":"ccu","port":80,"username":"u","password":"","selection":)"
                       R"({"devices":[{"interface":"BidCos-RF","address":"A"},{"interface":"BidCos-RF","address":"A"}],)"
                       R"("programIds":[]}})");
    EXPECT_EQ(openccu.status, 400u);
    EXPECT_EQ(openccu.body, "Invalid OpenCCU selection.");
}

// The co_return is never reached but makes this a coroutine. Without it the exception would leave
// the call itself, before answer_import had anything to await.
asio::awaitable<support::Checked<json::object>> failing_import() {
    throw std::runtime_error("unexpected");
    co_return json::object{};
}

asio::awaitable<support::Checked<json::object>> finished_import() {
    // Members are out of order at both levels, so the expected text below shows that nested
    // objects are sorted as well.
    co_return json::object{{"b", 1}, {"a", json::object{{"d", 2}, {"c", 3}}}};
}

TEST(ControllerCatalogRoutes, AnImportThatEndsAbnormallyAnswersTheRoutesOwnMessage) {
    // The exception's text, "unexpected", must not reach the client; the reply carries the message
    // passed in.
    const auto failed = orvessa::testing::run_coroutine([] { return answer_import(failing_import(), "Import broke."); });
    EXPECT_EQ(failed.response.result_int(), 400);
    EXPECT_EQ(failed.response.body(), "Import broke.");
    const auto done = orvessa::testing::run_coroutine([] { return answer_import(finished_import(), "Import broke."); });
    EXPECT_EQ(done.response.result_int(), 200);
    EXPECT_EQ(done.response.body(), R"({"a":{"c":3,"d":2},"b":1})");
}

TEST(ControllerCatalogRoutes, ImportsFromControllersOnTheLan) {
    if (!orvessa::testing::can_make_net_namespaces()) GTEST_SKIP() << "needs root";
    orvessa::testing::NetNamespace ns;
    ns.add_address("192.168.77.30/24");
    ns.add_address("192.168.77.40/24");
    // Both handlers share this lock, so a model answers one request at a time whichever thread the
    // request arrives on.
    std::mutex mutex;
    orvessa::testing::FakeSymcon symcon;
    symcon.instance(20, 0, "Dimmer", 3);
    symcon.variable(100, 20, "Level", 1, 5, 0, 12345);
    orvessa::testing::FakeOpenccu openccu;
    openccu.device("HmIP-RF", "000A1", "HmIP-PSM", 1, "Plug");
    openccu.program("7", "Night");

    // A socket belongs to the namespace of the thread that creates it, and new threads inherit
    // that namespace. Fakes and bridge are therefore all created in here, where both addresses
    // exist.
    ns.inside([&] {
        // Builds a handler for either model. It holds the model by reference, which works because
        // the models are declared outside and outlive the servers.
        const auto answer = [&](auto& model) {
            return [&](const orvessa::testing::RecordedRequest& request) {
                std::lock_guard lock(mutex);
                return orvessa::testing::Reply{.status = 200, .body = json::serialize(model.answer(request.body))};
            };
        };
        orvessa::testing::FakeHttpServer symcon_server(answer(symcon), "192.168.77.30", 3777);
        orvessa::testing::FakeHttpServer openccu_server(answer(openccu), "192.168.77.40", 80);
        orvessa::testing::FakeAdb adb;
        ServerHarness server{bridge_router(adb)};
        const std::string token = session_token(server);

        const auto catalog = server.request(verb::post, "/symcon/catalog", json_headers(token), symcon_body);
        EXPECT_EQ(catalog.status, 200u) << catalog.body;
        EXPECT_EQ(catalog.header("content-type"), "application/json");
        const json::value document = json::parse(catalog.body);
        EXPECT_EQ(document.at("kernelVersion"), json::value("8.1"));
        // Variable 100 was added to instance 20, the only instance, so it must come first in that
        // instance's list.
        EXPECT_EQ(document.at("catalog").at("instances").at(0).at("variables").at(0).at("variableId"),
                  json::value(100));

        const auto inventory = server.request(verb::post, "/openccu/catalog", json_headers(token), openccu_body);
        EXPECT_EQ(inventory.status, 200u) << inventory.body;
        // The whole text is compared, which also fixes the alphabetical order of the members.
        EXPECT_EQ(inventory.body,
                  R"({"devices":[{"address":"000A1","interface":"HmIP-RF","name":"Plug","type":"HmIP-PSM"}],)"
                  R"("programs":[{"id":"7","name":"Night"}]})");
    });
}

}  // namespace
}  // namespace orvessa::server
