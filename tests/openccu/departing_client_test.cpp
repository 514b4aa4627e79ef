// A client that goes away cancels its import: the calls in flight stop and their connections
// close at once, not at the request limit, and an OpenCCU import still logs out.
#include "faults/eventually.hpp"
#include "fixtures/delayed_http.hpp"
#include "fixtures/fake_http_server.hpp"
#include "fixtures/fake_openccu.hpp"
#include "fixtures/fake_symcon.hpp"
#include "fixtures/net_namespace.hpp"
#include "fixtures/process_resources.hpp"
#include "fixtures/server_harness.hpp"
#include "openccu/central.hpp"
#include "openccu_harness.hpp"
#include "server/build_router.hpp"
#include "server/controller_catalog_routes.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <mutex>

namespace orvessa::openccu {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string method_of(const std::string& body) { return std::string(json::parse(body).at("method").as_string()); }

// Runs `route` until `started` holds, cancels it as a departing client does, and runs on
// until it has ended; false when it did not end within 30 s.
template <class Route>
bool ends_when_cancelled(Route route, const std::function<bool()>& started) {
    asio::io_context context;
    asio::cancellation_signal client_gone;
    bool ended = false;
    asio::co_spawn(context, std::move(route),
                   asio::bind_cancellation_slot(client_gone.slot(), [&](std::exception_ptr, auto&&...) { ended = true; }));
    for (const auto give_up = Clock::now() + 30s; !started() && Clock::now() < give_up;) context.run_for(5ms);
    EXPECT_TRUE(started());
    client_gone.emit(asio::cancellation_type::terminal);
    for (const auto give_up = Clock::now() + 30s; !ended && Clock::now() < give_up;) context.run_for(5ms);
    return ended;
}

// The route's cancellation reaches the import it runs.
TEST(DepartingClient, CancelsTheImportTheRouteRuns) {
    bool waiting = false;
    const auto endless_import = [&]() -> asio::awaitable<Checked<json::object>> {
        waiting = true;
        asio::steady_timer never(co_await asio::this_coro::executor, 1h);
        co_await never.async_wait(asio::use_awaitable);
        co_return json::object{};
    };
    EXPECT_TRUE(ends_when_cancelled(server::answer_import(endless_import(), "Import broke."), [&] { return waiting; }));
}

// The catalog phase is cancelled in the middle of a call that would take an hour; the logout
// still goes out, with the session, and the read ends.
TEST(DepartingClient, AnOpenccuImportLogsOutWhenItsClientLeaves) {
    orvessa::testing::FakeOpenccu fake;
    fake.device("HmIP-RF", "DEV1", "HmIP-PSM", 2, "Plug");
    const orvessa::testing::DelayedHttp http(orvessa::testing::answered_by(fake), [](const support::HttpRequest& r) {
        return method_of(r.body) == "Device.listAllDetail" ? std::chrono::microseconds(1h) : std::chrono::microseconds(0);
    });
    const Request request = testing::discovery_request();
    const auto inventory = [&]() -> asio::awaitable<Checked<json::object>> {
        Central central(support::HttpEndpoint{asio::ip::address_v4({192, 168, 77, 40}), 80}, "ccu.local:80", http.send());
        co_return co_await central.read_inventory(request, Limits{});
    };
    const auto asked_for_details = [&] {
        const auto methods = fake.methods();
        return std::find(methods.begin(), methods.end(), "Device.listAllDetail") != methods.end();
    };
    EXPECT_TRUE(ends_when_cancelled(inventory(), asked_for_details));
    const auto methods = fake.methods();
    ASSERT_FALSE(methods.empty());
    EXPECT_EQ(methods.back(), "Session.logout");
    EXPECT_EQ(fake.parameters_of("Session.logout").front(), json::parse(R"({"_session_id_":"s3ss10n"})"));
}

// A client of the bridge's HTTP service on a socket of its own, which sends one request and
// leaves without waiting for the answer.
class LeavingClient {
public:
    LeavingClient(unsigned short port, const std::string& request) {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in bridge{};
        bridge.sin_family = AF_INET;
        bridge.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &bridge.sin_addr);
        if (::connect(socket_, reinterpret_cast<const sockaddr*>(&bridge), sizeof bridge) != 0 ||
            ::send(socket_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            throw std::runtime_error("cannot send the request");
        }
    }
    ~LeavingClient() { leave(); }
    void leave() {
        if (socket_ >= 0) ::close(socket_);
        socket_ = -1;
    }

private:
    int socket_ = -1;
};

std::string post(const std::string& target, const std::string& token, const std::string& body) {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:38950\r\nOrigin: http://localhost:8081\r\n"
           "Content-Type: application/json\r\nAuthorization: Bearer " + token + "\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// 50 imports (25 of each controller) whose controllers never answer one of their calls; their
// clients leave. The bridge's connections to the controllers and to the clients close within
// about a second, long before the 8-second and 12-second request limits would close them, and
// every OpenCCU import logs out.
TEST(DepartingClient, FiftyAbandonedImportsReleaseTheirDescriptorsAtOnce) {
    if (!orvessa::testing::can_make_net_namespaces()) GTEST_SKIP() << "needs root";
    orvessa::testing::NetNamespace ns;
    ns.add_address("192.168.77.30/24");
    ns.add_address("192.168.77.40/24");
    std::mutex mutex;
    orvessa::testing::FakeSymcon symcon;
    orvessa::testing::FakeOpenccu openccu;
    openccu.device("HmIP-RF", "DEV1", "HmIP-PSM", 2, "Plug");
    using orvessa::testing::Reply;
    const auto stalling = [&](auto& model, const char* stalled) {
        return [&model, &mutex, stalled](const orvessa::testing::RecordedRequest& request) {
            std::lock_guard lock(mutex);
            Reply reply{.status = 200, .headers = {{"Content-Type", "application/json"}},
                        .body = json::serialize(model.answer(request.body))};
            if (method_of(request.body) == stalled) reply.behaviour = Reply::Behaviour::never_answer;
            return reply;
        };
    };
    auto symcon_server = ns.inside([&] {
        return std::make_unique<orvessa::testing::FakeHttpServer>(stalling(symcon, "IPS_GetInstanceList"),
                                                                  "192.168.77.30", 3777);
    });
    auto central = ns.inside([&] {
        return std::make_unique<orvessa::testing::FakeHttpServer>(stalling(openccu, "Device.listAllDetail"),
                                                                  "192.168.77.40", 80);
    });
    const auto stalled_calls = [&] {
        std::size_t stalled = 0;
        for (const auto* server : {symcon_server.get(), central.get()}) {
            for (const auto& request : server->requests()) {
                const auto method = method_of(request.body);
                stalled += method == "IPS_GetInstanceList" || method == "Device.listAllDetail";
            }
        }
        return stalled;
    };
    const auto logouts = [&] {
        std::size_t count = 0;
        for (const auto& request : central->requests()) count += method_of(request.body) == "Session.logout";
        return count;
    };

    ns.inside([&] {
        server::BridgeState state{adb_runtime::AdbRuntime::at("/nonexistent/platform-tools"),
                                  security::OriginPolicy::from_values(std::nullopt, std::nullopt)};
        const orvessa::testing::ServerHarness bridge{server::build_router_with_state(state)};
        const auto token = state.sessions.issue_token().value().token;
        const auto before = orvessa::testing::resources_of();

        std::vector<std::unique_ptr<LeavingClient>> clients;
        for (int i = 0; i < 25; ++i) {
            clients.push_back(std::make_unique<LeavingClient>(
                bridge.port(), post("/symcon/catalog", token,
                                    R"({"host":"192.168.77.30","port":3777,"email":"owner@example.com","password":"pw"})")));
            clients.push_back(std::make_unique<LeavingClient>(
                bridge.port(), post("/openccu/catalog", token,
                                    R"({"host":"192.168.77.40","port":80,"username":"Admin","password":"secret"})")));
        }
        ASSERT_TRUE(faults::eventually([&] { return stalled_calls() == 50; }));
        std::this_thread::sleep_for(1s);
        const auto held = orvessa::testing::resources_of();
        std::cout << "  descriptors held by 50 waiting imports and their clients: "
                  << held.open_descriptors - before.open_descriptors << "\n";

        const auto left = Clock::now();
        for (auto& client : clients) client->leave();
        // Bounded below the request limits (8 s and 12 s): a release by the limits fails here.
        bool released = false;
        while (!released && Clock::now() < left + 6s) {
            released = orvessa::testing::resources_of().open_descriptors <= before.open_descriptors;
            if (!released) std::this_thread::sleep_for(10ms);
        }
        std::cout << "  released " << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - left).count()
                  << " ms after the clients left\n";
        EXPECT_TRUE(released);
        EXPECT_TRUE(faults::eventually([&] { return logouts() == 25; }));
    });
    EXPECT_TRUE(faults::eventually([&] { return symcon_server->open_connections() == 0 && central->open_connections() == 0; }));
}

}  // namespace
}  // namespace orvessa::openccu
