// Handshake, device list, connect and disconnect over a loopback server with the fake adb.
#include "fixtures/fake_adb.hpp"
#include "fixtures/server_harness.hpp"
#include "server/build_router.hpp"
#include "server/require_bridge_session.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <chrono>

namespace orvessa::server {
namespace {

using orvessa::testing::FakeAdb;
using orvessa::testing::HeaderList;
using orvessa::testing::ServerHarness;
using verb = http::verb;

constexpr const char* origin = "http://127.0.0.1:8081";
constexpr const char* ready_line =
    "List of devices attached\nSER1 device usb:1-1 product:vq72 model:VQ72_Remote device:vq72 transport_id:3\n";
constexpr const char* unauthorized_line =
    "List of devices attached\nSER1 unauthorized usb:1-1 model:VQ72_Remote device:vq72 transport_id:3\n";

// A device route stand-in: answers the device that ready_selected_device found.
asio::awaitable<RouteAnswer> probe_route(const BridgeState& state, const RouteRequest& request) {
    // Parameter 0 is the `{id}` segment of the path this handler is registered under; `at` throws
    // if a route without a parameter is given to it.
    auto device = co_await ready_selected_device(state, request.params.at(0));
    if (!device) co_return error_response(device.error().status, device.error().message);
    // error_response also carries the success here: with status 200 its message, the serial,
    // becomes the body that the tests compare.
    co_return error_response(200, device->serial);
}

// Each test gets its own adb, sessions and server, so a selection or token from one test is
// unknown to the next. Tests change what the bridge sees by giving the fake adb a new listing
// between requests.
class SessionRoutesTest : public ::testing::Test {
protected:
    // Runs after the member initialisers, so the server already exists when the listing is set;
    // what matters is that it is set before the first request.
    SessionRoutesTest() { adb.answer_devices(ready_line); }

    std::shared_ptr<const Router> make_router() {
        // The built router is const, and the cast lets the probe route be added to it. This
        // happens before the harness receives the router, so no request can meet it half changed.
        auto router = std::const_pointer_cast<Router>(build_router_with_state(
            BridgeState{adb.runtime(), security::OriginPolicy::from_values(std::nullopt, std::nullopt)}));
        router->add(verb::get, "/probe/{id}", probe_route);
        return router;
    }

    std::string handshake() {
        // An EXPECT is used because ASSERT cannot return from a function that gives a value. If
        // the handshake fails, parsing the body or looking up the token throws, and the test ends
        // there.
        const auto reply = server.request(verb::post, "/session/handshake", {{"Origin", origin}});
        EXPECT_EQ(reply.status, 200u) << reply.body;
        return std::string(boost::json::parse(reply.body).at("token").as_string());
    }
    HeaderList authorized(const std::string& token) const {
        return {{"Origin", origin}, {"Authorization", "Bearer " + token}};
    }
    // The path id and the body are separate arguments, so a test can send a body whose id
    // disagrees with the path.
    orvessa::testing::HttpReply connect(const std::string& token, const std::string& body, const std::string& id = "vq72-usb-SER1") {
        auto headers = authorized(token);
        headers.emplace_back("Content-Type", "application/json");
        return server.request(verb::post, "/devices/" + id + "/connect", headers, body);
    }

    // Must stay declared before the server: make_router reads the runtime from it, and reverse
    // destruction takes the server down while the fake adb still exists.
    FakeAdb adb;
    ServerHarness server{make_router()};
};

TEST_F(SessionRoutesTest, HandshakeIssuesDistinctHexTokensThatExpireIn900Seconds) {
    const auto reply = server.request(verb::post, "/session/handshake", {{"Origin", origin}});
    ASSERT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.header("access-control-allow-origin"), origin);
    const auto record = boost::json::parse(reply.body).as_object();
    const std::string token(record.at("token").as_string());
    // 64 lower-case hex digits stand for 32 bytes.
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // The expiry is a JSON string holding Unix seconds, hence the conversion. The tolerance of 5
    // absorbs the time between the server's clock reading and the one above.
    const auto expires = std::stoll(std::string(record.at("expiresAt").as_string()));
    EXPECT_NEAR(static_cast<double>(expires - now), 900.0, 5.0);
    // Checked on the raw text to fix the field order too: the leading quote closes the expiresAt
    // value, so these two fields must come directly after it and end the object.
    EXPECT_TRUE(reply.body.ends_with(R"(","bridgeVersion":"0.2.1","protocolVersion":1})")) << reply.body;

    const auto other = handshake();
    EXPECT_NE(other, token);
    // A later handshake does not revoke an earlier token: both must still open the device list.
    for (const auto& t : {token, other}) {
        EXPECT_EQ(server.request(verb::get, "/devices", authorized(t)).status, 200u);
    }
}

TEST_F(SessionRoutesTest, HandshakeNeedsAnAllowedOrigin) {
    EXPECT_EQ(server.request(verb::post, "/session/handshake").body, "Missing bridge origin");
    const auto foreign = server.request(verb::post, "/session/handshake", {{"Origin", "https://evil.example"}});
    EXPECT_EQ(foreign.status, 403u);
    EXPECT_EQ(foreign.body, "Forbidden bridge origin");
}

struct AccessCase {
    const char* name;
    bool with_origin;
    const char* authorization;  // "{token}" is replaced by a valid token; null sends none
    unsigned status;
    const char* body;
};

class ProtectedRouteTest : public SessionRoutesTest, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(ProtectedRouteTest, RefusesWithoutOriginOrValidToken) {
    const auto& c = GetParam();
    // The handshake sends its own allowed Origin even in the case without one, so a valid token
    // exists and the refusal can only come from the tested headers.
    const auto token = handshake();
    HeaderList headers;
    if (c.with_origin) headers.emplace_back("Origin", origin);
    if (c.authorization != nullptr) {
        std::string value = c.authorization;
        // 7 is the length of `{token}`. A value without the placeholder, such as `Bearer 00ff`, is
        // sent unchanged.
        if (const auto at = value.find("{token}"); at != std::string::npos) value.replace(at, 7, token);
        headers.emplace_back("Authorization", value);
    }
    // An accepted session reaches the route itself, which then refuses for want of a selection.
    const bool accepted = c.status == 409;
    // Both routes must refuse with the same status and text. The device list is left out for an
    // accepted session because it needs no selection and would answer 200, not 409.
    for (auto [method, target] : {std::pair{verb::post, "/devices/vq72-usb-SER1/disconnect"}, std::pair{verb::get, "/devices"}}) {
        if (accepted && method == verb::get) continue;
        const auto reply = server.request(method, target, headers);
        EXPECT_EQ(reply.status, c.status) << target;
        EXPECT_EQ(reply.body, c.body) << target;
    }
}

// The scheme is matched with its case, so `bearer` counts as a missing token, not an invalid one.
// Extra spaces before the token are skipped: that case gets past the session check and ends in the
// route's own 409.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProtectedRouteTest,
    ::testing::Values(AccessCase{"NoOrigin", false, "Bearer {token}", 403, "Missing bridge origin"},
                      AccessCase{"NoToken", true, nullptr, 401, "Missing bridge session token"},
                      AccessCase{"LowerCaseScheme", true, "bearer {token}", 401, "Missing bridge session token"},
                      AccessCase{"SchemeOnly", true, "Bearer ", 401, "Missing bridge session token"},
                      AccessCase{"UnknownToken", true, "Bearer 00ff", 401, "Invalid bridge session token"},
                      AccessCase{"ExtraSpacesAccepted", true, "Bearer    {token}", 409, "No VQ72 session is selected"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionRoutesTest, DeviceListAnswersEvenWhenAdbIsMissing) {
    const auto token = handshake();
    // The binary disappears after the server was built and the token issued, so the failure has to
    // be noticed while the list request is handled. It is reported inside the snapshot, not as an
    // error status.
    std::filesystem::remove(adb.adb_path());
    const auto reply = server.request(verb::get, "/devices", authorized(token));
    EXPECT_EQ(reply.status, 200u);
    const auto snapshot = boost::json::parse(reply.body).as_object();
    EXPECT_EQ(snapshot.at("state"), "adb-unavailable");
    EXPECT_EQ(snapshot.at("reason"), "Pinned adb runtime not found");
}

TEST_F(SessionRoutesTest, ConnectBodyIsReadBeforeTheSessionCheck) {
    // None of these requests has an Origin, which alone would give 403. Getting 415, 400 and 422
    // instead shows that content type, JSON syntax and required fields are judged earlier; only
    // the complete body below gets as far as the 403.
    EXPECT_EQ(server.request(verb::post, "/devices/x/connect", {{"Content-Type", "text/plain"}}, "{}").status, 415u);
    EXPECT_EQ(server.request(verb::post, "/devices/x/connect", {{"Content-Type", "application/json"}}, "{").status, 400u);
    EXPECT_EQ(server.request(verb::post, "/devices/x/connect", {{"Content-Type", "application/json"}}, R"({"id":"x"})").status,
              422u);
    EXPECT_EQ(server.request(verb::post, "/devices/x/connect", {{"Content-Type", "application/json"}},
                             R"({"id":"x","serial":"y"})")
                  .status,
              403u);
}

TEST_F(SessionRoutesTest, ConnectNeedsMatchingExplicitIdAndSerial) {
    const auto token = handshake();
    // A trailing space in the id, a blank serial, and an id that differs from the path: the id is
    // compared exactly, and spaces do not count as a serial.
    for (const char* body : {R"({"id":"vq72-usb-SER1 ","serial":"SER1"})", R"({"id":"vq72-usb-SER1","serial":"  "})",
                             R"({"id":"vq72-usb-OTHER","serial":"SER1"})"}) {
        const auto reply = connect(token, body);
        EXPECT_EQ(reply.status, 400u) << body;
        EXPECT_EQ(reply.body, "Explicit device id and serial are required") << body;
    }
    // Here the id matches the path and the serial is not blank, so the body passes; the refusal
    // comes from the listing, which has no ready SER2, and is therefore 409, not 400.
    const auto wrong_serial = connect(token, R"({"id":"vq72-usb-SER1","serial":"SER2"})");
    EXPECT_EQ(wrong_serial.status, 409u);
    EXPECT_EQ(wrong_serial.body, "Selected VQ72 is not ready over USB");
}

TEST_F(SessionRoutesTest, UnauthorizedDeviceCannotBeSelected) {
    const auto token = handshake();
    adb.answer_devices(unauthorized_line);
    // The unknown field `extra` is ignored: the answer is the 409 about the device, not a 422
    // about the body.
    const auto reply = connect(token, R"({"id":"vq72-usb-SER1","serial":"SER1","extra":true})");
    EXPECT_EQ(reply.status, 409u);
    EXPECT_EQ(reply.body, "Selected VQ72 is not ready over USB");
    const auto devices = server.request(verb::get, "/devices", authorized(token));
    EXPECT_NE(devices.body.find(R"("state":"unauthorized")"), std::string::npos) << devices.body;
    EXPECT_NE(devices.body.find(R"("selectedSessionId":null)"), std::string::npos) << devices.body;
    // The failed connect must leave nothing selected, so the probe is refused for want of a
    // session, not for the device's state.
    EXPECT_EQ(server.request(verb::get, "/probe/vq72-usb-SER1", authorized(token)).body, "No VQ72 session is selected");
}

// The steps share one session and depend on their order: select, use, lose the device, then
// release.
TEST_F(SessionRoutesTest, SelectionLifecycle) {
    const auto token = handshake();
    const auto connected = connect(token, R"({"id":"vq72-usb-SER1","serial":"SER1"})");
    ASSERT_EQ(connected.status, 200u) << connected.body;
    EXPECT_EQ(connected.body,
              R"({"id":"selected-vq72","selectedDeviceId":"vq72-usb-SER1","selectedSerial":"SER1","status":"selected"})");

    const auto devices = server.request(verb::get, "/devices", authorized(token));
    // The expected text stops at the opening quote of lastSeenAt because its value changes with
    // each run.
    EXPECT_NE(devices.body.find(R"("id":"vq72-usb-SER1","connectionType":"usb","serial":"SER1","model":"VQ72_Remote",)"
                                R"("deviceName":"vq72","state":"ready","authorizationState":"authorized","lastSeenAt":")"),
              std::string::npos)
        << devices.body;
    EXPECT_NE(devices.body.find(R"("selectedSessionId":"selected-vq72")"), std::string::npos) << devices.body;

    // The device routes act on the selection only, and only while it is ready over USB.
    EXPECT_EQ(server.request(verb::get, "/probe/vq72-usb-SER1", authorized(token)).body, "SER1");
    // SER2 is not attached either, yet the answer names the mismatch: the target is compared with
    // the selection before readiness is reported.
    EXPECT_EQ(server.request(verb::get, "/probe/vq72-usb-SER2", authorized(token)).body,
              "Package target does not match selected VQ72 session");
    // An empty listing plays the unplugged device. The selection survives it, so the probe now
    // reports a device that is not ready, and the list keeps the device as detached.
    adb.answer_devices("List of devices attached\n");
    EXPECT_EQ(server.request(verb::get, "/probe/vq72-usb-SER1", authorized(token)).body,
              "Selected VQ72 is not ready over USB");
    const auto vanished = server.request(verb::get, "/devices", authorized(token));
    EXPECT_NE(vanished.body.find(R"("state":"detached")"), std::string::npos) << vanished.body;
    EXPECT_NE(vanished.body.find(R"("reason":"Selected VQ72 is no longer visible over USB")"), std::string::npos);

    // The refused disconnect must not touch the selection, or the next one could not succeed.
    const auto other = server.request(verb::post, "/devices/vq72-usb-SER2/disconnect", authorized(token));
    EXPECT_EQ(other.status, 409u);
    EXPECT_EQ(other.body, "Disconnect target does not match selected session");
    // Releasing works although the device is gone, so a session is not stuck with an unplugged
    // device.
    const auto released = server.request(verb::post, "/devices/vq72-usb-SER1/disconnect", authorized(token));
    EXPECT_EQ(released.status, 200u);
    EXPECT_EQ(released.body, R"({"id":"selected-vq72","selectedDeviceId":null,"selectedSerial":null,"status":"released"})");
    // Disconnect is not idempotent: a repeat finds no selection and gets 409.
    const auto again = server.request(verb::post, "/devices/vq72-usb-SER1/disconnect", authorized(token));
    EXPECT_EQ(again.status, 409u);
    EXPECT_EQ(again.body, "No VQ72 session is selected");
}

}  // namespace
}  // namespace orvessa::server
