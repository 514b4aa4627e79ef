// Many discovery runs in flight at once: mDNS scans browse one after the other, so most runs
// wait for the querier for a long time. Their waiting must hold no thread: /health is answered
// and the device monitor keeps polling meanwhile, no thread is added per run, and clients that
// go away cancel their runs, waiting or not, leaving nothing behind.
#include "discovery/discovery_lan.hpp"
#include "discovery/discovery_run.hpp"
#include "discovery/probe_sockets.hpp"
#include "faults/eventually.hpp"
#include "fixtures/bridge_process.hpp"
#include "fixtures/fake_adb.hpp"
#include "fixtures/process_resources.hpp"
#include "fixtures/server_harness.hpp"
#include "server/build_router.hpp"
#include "support/runtime.hpp"
#include "faults/page_origin.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <list>
#include <memory>
#include <thread>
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

std::size_t monitor_polls(const testing::FakeAdb& adb) {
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
    const auto polls_before = monitor_polls(adb);
    const auto health = server.request(verb::get, "/health");
    EXPECT_EQ(health.status, 200u);
    EXPECT_EQ(boost::json::parse(health.body).at("adbAvailable"), true);
    EXPECT_TRUE(eventually([&] { return monitor_polls(adb) >= polls_before + 2; }));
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

// Counts the host probes one run has finished.
class ProbeCount : public discovery::ScanObserver {
public:
    void started(const discovery::NormalizedDiscoveryRequest&, std::size_t) override {}
    void hosts_probed(std::size_t count, std::span<const discovery::DiscoveryResult>) override { probed += count; }
    void phase_ended(discovery::ScanPhase, std::span<const discovery::DiscoveryResult>) override {}
    std::atomic<std::size_t> probed{0};
};

// Accepts connections on every port the probes use, on every address of the namespace, and
// never answers: the system completes each handshake and queues it (construct inside the
// namespace). Holds no descriptor per connection.
class SilentPorts {
public:
    SilentPorts() {
        using boost::asio::ip::tcp;
        for (const unsigned short port : {80, 5555, 8060, 8080, 9529, 11000, 50000}) {
            auto& listener = listeners_.emplace_back(context_, tcp::v4());
            listener.set_option(tcp::acceptor::reuse_address(true));
            listener.bind({tcp::v4(), port});
            listener.listen(4096);  // throws when the port is taken
        }
    }

private:
    boost::asio::io_context context_;
    std::list<boost::asio::ip::tcp::acceptor> listeners_;
};

// 32 runs of every source over a /24 whose every probed port accepts and never answers, on
// four threads at once: each would keep 7 x 64 probes in flight. Together they hold at most
// the bridge-wide bound of probe sockets (and a few sockets of their own each), every run
// gets its turn, and once they are cancelled nothing is left open.
TEST(DiscoveryRunsInFlight, ThirtyTwoRunsShareTheBoundOnProbeSockets) {
    if (!testing::can_make_net_namespaces()) GTEST_SKIP() << "needs network namespaces";
    discovery::testing::DiscoveryLan lan({"192.168.77.1/24"});
    constexpr std::size_t threads = 4;
    const discovery::MdnsMethod no_mdns = [](discovery::NormalizedDiscoveryRequest)
        -> boost::asio::awaitable<std::vector<discovery::DiscoveryResult>> {
        co_return std::vector<discovery::DiscoveryResult>{};
    };
    lan.ns().inside([&] {
        SilentPorts silent;
        std::vector<std::unique_ptr<boost::asio::io_context>> contexts;
        for (std::size_t t = 0; t < threads; ++t) contexts.push_back(std::make_unique<boost::asio::io_context>());
        std::vector<ProbeCount> counts(runs);
        std::vector<boost::asio::cancellation_signal> cancels(runs);
        std::vector<std::future<void>> ended;
        const auto start = resources_of();
        for (std::size_t i = 0; i < runs; ++i) {
            auto& context = *contexts[i % threads];
            auto done = std::make_shared<std::promise<void>>();
            ended.push_back(done->get_future());
            boost::asio::co_spawn(
                context,
                discovery::scan_sources({"ALL", "192.168.77", 1, 254}, discovery::discovery_sources, false, no_mdns,
                                        &counts[i]),
                boost::asio::bind_cancellation_slot(
                    cancels[i].slot(),
                    [done](std::exception_ptr, const std::vector<discovery::DiscoveryResult>&) { done->set_value(); }));
        }
        std::vector<std::thread> workers;
        for (auto& context : contexts) workers.emplace_back([&lan, c = context.get()] { lan.ns().inside([c] { c->run(); }); });

        // While the bound is taken, for about two seconds: the most descriptors open at once.
        std::size_t most = 0;
        const auto until = std::chrono::steady_clock::now() + 2500ms;
        while (std::chrono::steady_clock::now() < until) {
            most = std::max(most, resources_of().open_descriptors);
            std::this_thread::sleep_for(10ms);
        }
        for (std::size_t i = 0; i < runs; ++i) {
            boost::asio::post(*contexts[i % threads], [&cancels, i] { cancels[i].emit(boost::asio::cancellation_type::terminal); });
        }
        for (auto& run : ended) {
            EXPECT_EQ(run.wait_for(30s), std::future_status::ready) << "a cancelled run did not end";
        }
        for (auto& worker : workers) worker.join();
        contexts.clear();  // their reactors' own descriptors, made once the runs started

        // Each run: its SSDP socket, and briefly the sweep's datagram and netlink sockets.
        EXPECT_LE(most, start.open_descriptors + discovery::max_probe_sockets + 3 * runs)
            << "start " << start.open_descriptors << ", most " << most;
        EXPECT_LE(discovery::bridge_probe_sockets().most_in_use(), discovery::max_probe_sockets);
        for (std::size_t i = 0; i < runs; ++i) EXPECT_GT(counts[i].probed.load(), 0u) << "run " << i << " never had a turn";
        EXPECT_TRUE(eventually([&] { return resources_of().open_descriptors <= start.open_descriptors; }))
            << resources_of().open_descriptors << " descriptors, " << start.open_descriptors << " at the start";
        EXPECT_EQ(discovery::bridge_probe_sockets().in_use(), 0u);
    });
}

}  // namespace
}  // namespace orvessa::faults
