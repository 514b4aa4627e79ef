// Many discovery runs in flight at once: mDNS scans browse one after the other, so most runs
// wait for the querier for a long time. Their waiting must hold no thread: /health is answered
// and the device monitor keeps polling meanwhile, no thread is added per run, and clients that
// go away cancel their runs, waiting or not, leaving nothing behind.
#include "discovery/discovery_lan.hpp"
#include "faults/eventually.hpp"
#include "fixtures/bridge_process.hpp"
#include "fixtures/fake_adb.hpp"
#include "fixtures/process_resources.hpp"
#include "fixtures/server_harness.hpp"
#include "server/build_router.hpp"
#include "support/runtime.hpp"
#include "faults/page_origin.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvessa::faults {
namespace {

using namespace std::chrono_literals;
using testing::resources_of;
using verb = boost::beast::http::verb;

constexpr const char* child_variable = "ORVESSA_DISCOVERY_RUNS_IN_FLIGHT_CHILD";
constexpr std::size_t runs = 32;
// An mDNS-only source: no per-host probes, so each run lasts as long as its turn at the querier.
constexpr const char* mdns_only_run = R"({"source":"ANDROID-TV","subnetPrefix":"192.168.77","from":1,"to":254})";

// A client that has sent one request and reads nothing until asked; closed when destroyed.
class PendingRequest {
public:
    PendingRequest(unsigned short port, const std::string& bytes) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 ||
            ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error("cannot send the request");
        }
    }
    ~PendingRequest() { ::close(fd_); }
    PendingRequest(const PendingRequest&) = delete;
    PendingRequest& operator=(const PendingRequest&) = delete;

    // True while the server has written nothing back.
    bool outstanding() const {
        char byte;
        return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }

private:
    int fd_;
};

std::size_t device_polls(const testing::FakeAdb& adb) {
    const auto invocations = adb.invocations();
    return static_cast<std::size_t>(std::ranges::count_if(invocations, [](const testing::Invocation& i) {
        return i.args == std::vector<std::string>{"devices", "-l"};
    }));
}

// Runs only as the child started by ThirtyTwoRunsHoldNoThread, whose whole process (every
// thread, the process-wide querier and the blocking pool included) lives in the test's namespace.
TEST(DiscoveryRunsInFlight, Child) {
    if (std::getenv(child_variable) == nullptr) GTEST_SKIP() << "runs inside ThirtyTwoRunsHoldNoThread";
    testing::FakeAdb adb;
    adb.answer({"version"}, "Android Debug Bridge version 1.0.41\n");
    adb.answer_devices("List of devices attached\n");
    server::BridgeState state{adb.runtime(), security::OriginPolicy::from_values(std::nullopt, std::nullopt)};
    const auto token = state.sessions.issue_token()->token;
    const testing::HeaderList session{{"Origin", origin}, {"Authorization", "Bearer " + token},
                                      {"Content-Type", "application/json"}};
    testing::ServerHarness server{server::build_router_with_state(state)};
    support::Runtime poller(1);
    state.device_monitor.start_polling(poller.next_context().get_executor(), 2s);

    // One run alone first: it starts the querier, which is kept, and every server thread has
    // served a request, so what the runs below hold is theirs.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(server.request(verb::get, "/health").status, 200u);
    const auto alone = server.request(verb::post, "/discover", session, mdns_only_run);
    ASSERT_EQ(alone.status, 200u);
    EXPECT_EQ(alone.body, "[]");
    const auto start = resources_of();

    const std::string request = std::string("POST /discover HTTP/1.1\r\nHost: ") + testing::bridge_host +
                                "\r\nOrigin: " + origin + "\r\nAuthorization: Bearer " + token +
                                "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(std::string_view(mdns_only_run).size()) + "\r\n\r\n" + mdns_only_run;
    std::vector<std::unique_ptr<PendingRequest>> clients;
    for (std::size_t i = 0; i < runs; ++i) clients.push_back(std::make_unique<PendingRequest>(server.port(), request));
    const auto outstanding = [&] {
        return static_cast<std::size_t>(std::ranges::count_if(clients, [](const auto& c) { return c->outstanding(); }));
    };

    // While the runs wait for the querier, one after the other: /health is answered with its adb
    // run, and the monitor polls twice more. Each scan takes its whole window, so these happen
    // while nearly all runs are still waiting for their turn.
    const auto polls_before = device_polls(adb);
    const auto health = server.request(verb::get, "/health");
    EXPECT_EQ(health.status, 200u);
    EXPECT_EQ(boost::json::parse(health.body).at("adbAvailable"), true);
    EXPECT_TRUE(eventually([&] { return device_polls(adb) >= polls_before + 2; }));
    EXPECT_GE(outstanding(), runs - 8) << "the runs were not in flight meanwhile";
    EXPECT_LE(resources_of().threads, start.threads) << "waiting runs hold threads";

    // Clients that leave cancel their runs, the waiting ones too: their connections are closed
    // long before the queue of scans could have drained, and the querier is free again.
    clients.clear();
    EXPECT_TRUE(eventually([&] { return resources_of().open_descriptors <= start.open_descriptors; }))
        << resources_of().open_descriptors << " descriptors, " << start.open_descriptors << " at the start";
    EXPECT_LE(resources_of().threads, start.threads);
    EXPECT_TRUE(resources_of().children.empty());
    const auto after = server.request(verb::post, "/discover", session, mdns_only_run);
    EXPECT_EQ(after.status, 200u);
    EXPECT_EQ(after.body, "[]");
}

TEST(DiscoveryRunsInFlight, ThirtyTwoRunsHoldNoThread) {
    if (!testing::can_make_net_namespaces()) GTEST_SKIP() << "needs network namespaces";
    if (std::getenv(child_variable) != nullptr) GTEST_SKIP() << "the parent of Child";
    discovery::testing::DiscoveryLan lan({"192.168.77.20/24"});
    testing::BridgeProcess::Options options;
    options.binary = std::filesystem::read_symlink("/proc/self/exe");
    options.args = {"--gtest_filter=DiscoveryRunsInFlight.Child"};
    options.env = {std::string(child_variable) + "=1"};
    testing::BridgeProcess child(lan.ns(), std::move(options));
    const auto status = child.wait_exit(180s);
    ASSERT_TRUE(status.has_value()) << child.out();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << child.out() << child.err();
    EXPECT_NE(child.out().find("[  PASSED  ] 1 test"), std::string::npos) << child.out();
}

}  // namespace
}  // namespace orvessa::faults
