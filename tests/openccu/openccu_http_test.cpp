// OpenCCU imports over real sockets: fake centrals on private addresses inside a network
// namespace of the test's own.
#include "fixtures/fake_http_server.hpp"
#include "fixtures/fake_openccu.hpp"
#include "fixtures/model_web_server.hpp"
#include "fixtures/net_namespace.hpp"
#include "fixtures/resolver_sandbox.hpp"
#include "fixtures/run_coroutine.hpp"
#include "openccu/central.hpp"
#include "openccu/messages.hpp"
#include "support/json_writer.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <mutex>

namespace orvessa::openccu {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using orvessa::testing::FakeHttpServer;
using orvessa::testing::FakeOpenccu;
using orvessa::testing::NetNamespace;
using orvessa::testing::RecordedRequest;
using orvessa::testing::Reply;
using orvessa::testing::run_coroutine;

// The fake central's address lies in a private range, which matters because the last test shows
// loopback and link-local addresses being refused before any request is sent.
constexpr const char* central_address = "192.168.77.40";

// A model served at /api/homematic.cgi; `reply`, when set and giving a reply, answers instead.
struct CentralWebServer : orvessa::testing::ModelWebServer<FakeOpenccu> {
    // Port 80 and this address have to match what `request_for` puts into a request. With the
    // default empty `reply` the model answers by itself.
    explicit CentralWebServer(Replace reply = {})
        : ModelWebServer("/api/homematic.cgi", central_address, 80, std::move(reply)) {}
};

// A request that passes the checks, with no selection, so the import runs as a discovery.
Request request_for(const std::string& host) { return Request{host, 80, "Admin", "secret", std::nullopt}; }

// Folds both outcomes into one string, sorted JSON on success and the error text otherwise, so a
// test needs a single comparison. Sorting the keys keeps the expected text independent of member
// order.
std::string read_text(Request request) {
    auto outcome = run_coroutine([&]() -> asio::awaitable<Checked<json::object>> {
        // The lambda holds `request` by reference, which works because `run_coroutine` hands back
        // the outcome while the parameter is still alive.
        co_return co_await read(std::move(request));
    });
    return outcome ? support::sorted_json(*outcome) : outcome.error();
}

// Throws when the body is not JSON or has no "method" member, so a malformed call fails the test
// instead of counting as a different method.
bool is_method(const RecordedRequest& request, std::string_view method) {
    return json::parse(request.body).at("method") == json::value(method);
}

class OpenccuOverHttp : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp returns at once and keeps the test body from running, so no test
        // dereferences the empty `ns`.
        if (!orvessa::testing::can_make_net_namespaces()) GTEST_SKIP() << "needs root";
        ns.emplace();
        // The fake servers bind to this address, so it has to exist before a test creates one.
        ns->add_address(std::string(central_address) + "/24");
    }

    // The import has to open its sockets inside the namespace, since the fake central's address is
    // set up there.
    std::string read_inside(Request request) { return ns->inside([&] { return read_text(std::move(request)); }); }

    // Filled by SetUp after the privilege check. As a fixture member it outlives the servers that
    // test bodies keep as locals.
    std::optional<NetNamespace> ns;
};

TEST_F(OpenccuOverHttp, DiscoveryByNameWithTheTypedHost) {
    auto server = ns->inside([] { return std::make_unique<CentralWebServer>(); });
    server->model.device("BidCos-RF", "LEQ0000001", "HM-LC-Sw1-FM", 2, "Lamp");
    server->model.program("1234", "Morning");
    const orvessa::testing::ResolverFiles files{.hosts = "192.168.77.40 ccu.test\n",
                                                .resolv_conf = "nameserver 127.0.0.1\n"};
    // Both imports run in one sandbox call and come back joined by a newline, the successful one
    // first.
    const std::string outcome = orvessa::testing::in_resolver_sandbox(*ns, files, [] {
        return read_text(request_for("ccu.test")) + "\n" + read_text(request_for("missing.test"));
    });
    EXPECT_EQ(outcome,
              R"({"devices":[{"address":"LEQ0000001","interface":"BidCos-RF","name":"Lamp","type":"HM-LC-Sw1-FM"}],)"
              R"("programs":[{"id":"1234","name":"Morning"}]})"
              "\n" + std::string(messages::unresolved));
    const auto requests = server->http.requests();
    // An import from a central without devices takes six calls, as the last test lists them; with
    // this one device it takes seven. The unresolved host adds none. The assertion also guards
    // `requests.back()` below.
    ASSERT_EQ(requests.size(), 7u);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, "POST");
        EXPECT_EQ(requests[i].target, "/api/homematic.cgi");
        // The header carries the name as typed, not the resolved address, and names the port even
        // though 80 is the HTTP default.
        EXPECT_EQ(requests[i].header("Host"), "ccu.test:80");
        EXPECT_EQ(requests[i].header("Content-Type"), "application/json");
        EXPECT_FALSE(requests[i].header("Authorization"));
        // Call ids count from 1 through the whole import, so index 0 has id 1 and the logout at
        // index 6 has id 7. Boost.JSON compares the parsed signed number with this unsigned one by
        // value.
        EXPECT_EQ(json::parse(requests[i].body).at("id"), json::value(i + 1));
    }
    EXPECT_TRUE(is_method(requests.back(), "Session.logout"));
}

TEST_F(OpenccuOverHttp, StatusesAndTheLogoutAfterAFailedCatalog) {
    const struct {
        unsigned status;
        std::string_view outcome;
    } cases[] = {{302, messages::redirected}, {401, messages::rejected}, {500, messages::rejected}};
    for (const auto& c : cases) {
        // The central fails the first catalog call; the logout must still arrive.
        auto server = ns->inside([&] {
            // The reply reads `c` by reference. The server is destroyed at the end of the
            // iteration, before `cases` goes away.
            return std::make_unique<CentralWebServer>([&](const RecordedRequest& request) -> std::optional<Reply> {
                if (!is_method(request, "Device.listAllDetail")) return std::nullopt;
                Reply reply{.status = c.status, .body = "<html></html>"};
                // The redirect names a real target, yet the outcome is an error and the call list
                // below shows no repeated call, so the redirect is not followed.
                if (c.status == 302) reply.headers = {{"Location", "https://192.168.77.40/"}};
                return reply;
            });
        });
        EXPECT_EQ(read_inside(request_for(central_address)), c.outcome) << c.status;
        // A full import would go on to Interface.listInterfaces and Program.getAll. The failure
        // skips both and goes straight to the logout, which keeps the session from staying open on
        // the central.
        EXPECT_EQ(server->methods(), (std::vector<std::string>{"system.listMethods", "Session.login",
                                                               "Device.listAllDetail", "Session.logout"}))
            << c.status;
    }
}

TEST_F(OpenccuOverHttp, AnswerBodyLimitIsExactly4MiB) {
    // 4 * 1024 * 1024 is 4194304, the largest body accepted; one byte more is refused.
    for (const std::size_t size : {std::size_t{4194304}, std::size_t{4194305}}) {
        auto server = ns->inside([size] {
            return std::make_unique<CentralWebServer>([size](const RecordedRequest& request) -> std::optional<Reply> {
                if (!is_method(request, "Program.getAll")) return std::nullopt;
                // The answer has to carry the id of its own call. Serializing the parsed value
                // copies it as it came, whatever its JSON type.
                const auto id = json::serialize(json::parse(request.body).at("id"));
                std::string body = R"({"version":"1.1","id":)" + id + R"(,"error":null,"result":[]})";
                // Whitespace after the closing brace is still valid JSON, so both bodies parse
                // alike and length is the one thing that differs.
                body.resize(size, ' ');
                return Reply{.status = 200, .body = body};
            });
        });
        const std::string outcome = read_inside(request_for(central_address));
        if (size == 4194304) {
            EXPECT_EQ(outcome, R"({"devices":[],"programs":[]})");
        } else {
            EXPECT_EQ(outcome, messages::oversized_answer);
        }
        // The session is closed after the oversized answer too.
        EXPECT_EQ(server->methods().back(), "Session.logout");
    }
}

TEST_F(OpenccuOverHttp, RefusedRequestsNeverReachTheNetwork) {
    auto server = ns->inside([] { return std::make_unique<CentralWebServer>(); });
    Request bad_selection = request_for(central_address);
    // The space in the interface name makes the selection invalid.
    bad_selection.selection = Selection{{{"Hm IP", "000A1"}}, {}};
    EXPECT_EQ(read_inside(bad_selection), messages::invalid_selection);
    Request no_user = request_for(central_address);
    no_user.username.clear();
    EXPECT_EQ(read_inside(no_user), messages::invalid_login);
    Request empty_password = request_for(central_address);
    empty_password.password.clear();
    // The model has to expect the same empty password, or the login would fail for a reason this
    // test is not about.
    server->model.password.clear();
    EXPECT_TRUE(read_inside(empty_password).starts_with(R"({"devices":)"));
    // Loopback and link-local addresses do not count as private here, although neither is publicly
    // routable.
    EXPECT_EQ(read_inside(request_for("127.0.0.1")), messages::not_private);
    EXPECT_EQ(read_inside(request_for("169.254.10.1")), messages::not_private);
    // Only the import with the empty password reached the central.
    EXPECT_EQ(server->methods(), (std::vector<std::string>{"system.listMethods", "Session.login",
                                                           "Device.listAllDetail", "Interface.listInterfaces",
                                                           "Program.getAll", "Session.logout"}));
}

}  // namespace
}  // namespace orvessa::openccu
