// IP-Symcon imports over real sockets: fake servers on private addresses inside a network
// namespace of the test's own.
#include "fixtures/fake_http_server.hpp"
#include "fixtures/fake_symcon.hpp"
#include "fixtures/model_web_server.hpp"
#include "fixtures/net_namespace.hpp"
#include "fixtures/resolver_sandbox.hpp"
#include "fixtures/run_coroutine.hpp"
#include "support/json_writer.hpp"
#include "symcon/messages.hpp"
#include "symcon/symcon.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

namespace orvessa::symcon {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using orvessa::testing::FakeHttpServer;
using orvessa::testing::FakeSymcon;
using orvessa::testing::NetNamespace;
using orvessa::testing::RecordedRequest;
using orvessa::testing::Reply;
using orvessa::testing::run_coroutine;

constexpr const char* server_address = "192.168.77.30";

// A model served at /api/ as IP-Symcon serves it; `reply`, when set, answers instead.
struct SymconWebServer : orvessa::testing::ModelWebServer<FakeSymcon> {
    explicit SymconWebServer(Replace reply = {}) : ModelWebServer("/api/", server_address, 3777, std::move(reply)) {}
};

Request request_for(const std::string& host, std::uint16_t port = 3777) {
    return Request{host, port, "owner@example.com", "secret"};
}

std::string read_text(Request request, Limits limits = {}) {
    auto outcome = run_coroutine([&]() -> asio::awaitable<Checked<json::object>> {
        co_return co_await read(std::move(request), limits);
    });
    return outcome ? support::sorted_json(*outcome) : outcome.error();
}

class SymconOverHttp : public ::testing::Test {
protected:
    void SetUp() override {
        if (!orvessa::testing::can_make_net_namespaces()) GTEST_SKIP() << "needs root";
        ns.emplace();
        ns->add_address(std::string(server_address) + "/24");
        ns->add_address("192.168.77.31/24");
    }

    std::optional<NetNamespace> ns;
};

TEST_F(SymconOverHttp, ImportsByNameWithTheTypedHostBasicCredentialsAndNoProxy) {
    auto server = ns->inside([] { return std::make_unique<SymconWebServer>(); });
    server->model.category(10, 0);
    server->model.instance(20, 10, "Dimmer", 3);
    server->model.variable(100, 20, "Level", 1, 5, 0, 12345);
    auto proxy = ns->inside([] { return std::make_unique<FakeHttpServer>(
                                     [](const RecordedRequest&) { return Reply{.status = 502}; }, "192.168.77.31", 3128); });

    const orvessa::testing::ResolverFiles files{.hosts = "192.168.77.30 symcon.test\n",
                                                .resolv_conf = "nameserver 127.0.0.1\n"};
    const char* proxy_variables[] = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
    for (const char* name : proxy_variables) ::setenv(name, "http://192.168.77.31:3128", 1);
    const std::string outcome = orvessa::testing::in_resolver_sandbox(
        *ns, files, [] { return read_text(request_for("symcon.test")); });
    for (const char* name : proxy_variables) ::unsetenv(name);
    const json::value catalog = json::parse(outcome);
    EXPECT_EQ(catalog.at("catalog").at("instances").at(0).at("selectable"), json::value(true)) << outcome;
    EXPECT_TRUE(proxy->requests().empty());

    const auto requests = server->http.requests();
    ASSERT_FALSE(requests.empty());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const auto& request = requests[i];
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/api/");
        EXPECT_EQ(request.header("Host"), "symcon.test:3777");
        EXPECT_EQ(request.header("Authorization"), "Basic b3duZXJAZXhhbXBsZS5jb206c2VjcmV0");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(json::parse(request.body).at("id"), json::value(i + 1));
    }
    // Sequential calls share one kept-alive connection.
    EXPECT_EQ(server->http.accepted_connections(), 1u);
}

TEST_F(SymconOverHttp, StatusesOtherThan200EndTheImportAndRedirectsAreNotFollowed) {
    const struct {
        unsigned status;
        std::string_view outcome;
    } cases[] = {
        {302, messages::unreachable}, {401, messages::denied},      {403, messages::denied},
        {500, messages::unreachable}, {204, messages::unreachable},
    };
    for (const auto& c : cases) {
        auto server = ns->inside([&] {
            return std::make_unique<SymconWebServer>([&](const RecordedRequest&) {
                Reply reply{.status = c.status};
                if (c.status == 302) reply.headers = {{"Location", "http://192.168.77.30:3777/elsewhere"}};
                if (c.status != 204) reply.body = R"({"jsonrpc":"2.0","id":1,"result":"8.1"})";
                return reply;
            });
        });
        EXPECT_EQ(ns->inside([] { return read_text(request_for(server_address)); }), c.outcome) << c.status;
        EXPECT_EQ(server->http.requests().size(), 1u) << c.status;
    }
}

TEST_F(SymconOverHttp, AnswerBodyLimitIsExactly2MiB) {
    for (const std::size_t size : {std::size_t{2097152}, std::size_t{2097153}}) {
        auto server = ns->inside([size] {
            return std::make_unique<SymconWebServer>([size](const RecordedRequest&) {
                std::string body = R"({"jsonrpc":"2.0","id":1,"result":"8.1"})";
                body.resize(size, ' ');
                return Reply{.status = 200, .body = body};
            });
        });
        const auto outcome = ns->inside([] {
            return run_coroutine([]() -> asio::awaitable<std::string> {
                auto symcon = co_await Symcon::connect(request_for(server_address));
                if (!symcon) co_return symcon.error();
                auto kernel = co_await symcon->call(methods::kernel_version, {});
                co_return kernel ? json::serialize(*kernel) : kernel.error();
            });
        });
        EXPECT_EQ(outcome, size == 2097152 ? "\"8.1\"" : std::string(messages::too_large)) << size;
    }
}

TEST_F(SymconOverHttp, OnlyPrivateAddressesAreContacted) {
    // A server on the namespace's loopback that must never be reached.
    auto loopback = ns->inside([] {
        return std::make_unique<FakeHttpServer>([](const RecordedRequest&) { return Reply{}; }, "127.0.0.1", 3777);
    });
    for (const char* host : {"127.0.0.1", "169.254.1.1", "203.0.113.7", "172.32.0.1"}) {
        EXPECT_EQ(ns->inside([&] { return read_text(request_for(host)); }), messages::not_private) << host;
    }
    EXPECT_TRUE(loopback->requests().empty());
    EXPECT_EQ(ns->inside([] { return read_text(request_for("192.168.1.20:3777")); }), messages::invalid_request);
}

TEST_F(SymconOverHttp, TimeLimits) {
    auto silent = ns->inside([] {
        return std::make_unique<SymconWebServer>(
            [](const RecordedRequest&) { return Reply{.behaviour = Reply::Behaviour::never_answer}; });
    });
    Limits short_request;
    short_request.request = std::chrono::milliseconds(300);
    EXPECT_EQ(ns->inside([&] { return read_text(request_for(server_address), short_request); }),
              messages::unreachable);

    Limits short_import;
    short_import.overall = std::chrono::milliseconds(300);
    EXPECT_EQ(ns->inside([&] { return read_text(request_for(server_address), short_import); }), messages::too_slow);

    // Nothing listens on this port.
    EXPECT_EQ(ns->inside([] { return read_text(request_for(server_address, 3778)); }), messages::unreachable);
}

}  // namespace
}  // namespace orvessa::symcon
