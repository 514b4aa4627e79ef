// The bridge executable at the descriptor limit a systemd user service gets (soft and hard
// 1,024), against one local client that tries to use up what the process has: memory through
// request framing that never ends, descriptors through connections that send their request a
// byte at a time, or that hold event streams. Each leaves /health answered, with adb run.
#include "faults/bridge_health.hpp"
#include "fixtures/bridge_process.hpp"
#include "fixtures/http_client.hpp"
#include "fixtures/net_namespace.hpp"
#include "fixtures/process_resources.hpp"
#include "fixtures/request_flood.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvessa::testing {
namespace {

using namespace std::chrono_literals;
using faults::bounded_health;
using faults::healthy;
using faults::healthy_with_adb;
constexpr const char* listening_banner = "Orvessa Bridge listening on http://127.0.0.1:38950";
const std::filesystem::path prlimit_tool = "/usr/bin/prlimit";

// Connections that each send one request a byte at a time, round after round, and open again
// when the bridge closes them, so that the pressure on the bridge lasts; closed when destroyed.
class SlowClients {
public:
    SlowClients(const NetNamespace& ns, std::size_t count, std::string request)
        : ns_(ns), request_(std::move(request)), clients_(count) {
        ns_.inside([&] {
            for (auto& client : clients_) open(client);
        });
    }
    ~SlowClients() {
        for (auto& client : clients_) ::close(client.fd);
    }
    SlowClients(const SlowClients&) = delete;
    SlowClients& operator=(const SlowClients&) = delete;

    // One round: the next byte on every connection; a connection the bridge closed is opened
    // again and starts its request over.
    void send_round() {
        ns_.inside([&] {
            for (auto& client : clients_) {
                if (client.sent == request_.size()) continue;
                if (::send(client.fd, request_.data() + client.sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
                    ++client.sent;
                    continue;
                }
                if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
                ::close(client.fd);
                ++reopened;
                open(client);
            }
        });
    }

    std::size_t reopened = 0;

private:
    struct Client {
        int fd = -1;
        std::size_t sent = 0;
    };
    void open(Client& client) {
        client.sent = 0;
        client.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (client.fd < 0) throw std::runtime_error("socket: " + std::to_string(errno));
        sockaddr_in bridge{};
        bridge.sin_family = AF_INET;
        bridge.sin_port = htons(38950);
        bridge.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(client.fd, reinterpret_cast<const sockaddr*>(&bridge), sizeof bridge) != 0 && errno != EINPROGRESS)
            throw std::runtime_error("connect: " + std::to_string(errno));
    }

    const NetNamespace& ns_;
    const std::string request_;
    std::vector<Client> clients_;
};

class ProcessLimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!can_make_net_namespaces()) GTEST_SKIP() << "needs root to make network namespaces";
        if (!std::filesystem::exists(prlimit_tool)) GTEST_SKIP() << "needs prlimit (util-linux)";
        ns = std::make_unique<NetNamespace>();
        // prlimit execs the bridge with soft and hard limit 1,024: it cannot raise them.
        bridge = std::make_unique<BridgeProcess>(*ns, BridgeProcess::Options{
                                                          .args = {"--nofile=1024:1024", bridge_binary().string()},
                                                          .binary = prlimit_tool});
        ASSERT_TRUE(bridge->wait_for_output(listening_banner)) << bridge->err();
        ASSERT_TRUE(healthy_with_adb(bounded_health(*ns))) << "the bridge does not find its adb";
    }

    // Asks /health `count` times, `apart` from each other, while `meanwhile` runs before each
    // ask; gives how many were answered with adb found.
    template <class F>
    std::size_t health_answers(std::size_t count, std::chrono::milliseconds apart, F meanwhile) {
        std::size_t answered = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const auto until = std::chrono::steady_clock::now() + apart;
            while (std::chrono::steady_clock::now() < until) meanwhile();
            const auto answer = bounded_health(*ns);
            if (healthy_with_adb(answer)) {
                ++answered;
            } else {
                ADD_FAILURE() << "health " << i << ": " << answer.substr(0, 400);
            }
        }
        return answered;
    }

    std::string token() const {
        const auto reply = ns->inside([] {
            return http_request(38950, boost::beast::http::verb::post, "/session/handshake",
                                {{"Origin", "http://localhost:8082"}});
        });
        return std::string(boost::json::parse(reply.body).at("token").as_string());
    }

    std::unique_ptr<NetNamespace> ns;
    std::unique_ptr<BridgeProcess> bridge;
};

TEST_F(ProcessLimitsTest, SixtyFourMiBOfEndlessFramingLeaveTheBridgeNearItsIdleMemory) {
    struct Case {
        const char* name;
        std::string after_head;
        std::string filler;
    };
    const Case cases[] = {
        {"chunk-size line", "1", "1"},
        {"chunk extension", "1;name=", "v"},
        {"trailer", "1\r\n{\r\n0\r\nX-Trailer: ", "t"},
    };
    std::this_thread::sleep_for(1s);
    const auto idle_kib = resources_of(bridge->pid()).resident_kib;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string head =
            "POST /session/handshake HTTP/1.1\r\nHost: 127.0.0.1:38950\r\nOrigin: http://localhost:8082\r\n"
            "Transfer-Encoding: chunked\r\n\r\n" + c.after_head;
        const int fd = ns->inside([] { return connect_loopback(38950); });
        ASSERT_GE(fd, 0);
        const auto outcome = flood_request(fd, head, c.filler, std::size_t{64} << 20);
        ::close(fd);
        const auto after_kib = resources_of(bridge->pid()).resident_kib;
        std::printf("[ figures  ] %s: idle %zu KiB, after 64 MiB of framing %zu KiB; the bridge took %zu bytes, "
                    "answered \"%s\", %s\n",
                    c.name, idle_kib, after_kib, outcome.sent, outcome.answer.substr(0, outcome.answer.find('\r')).c_str(),
                    outcome.closed ? "closed" : "still open");
        EXPECT_TRUE(outcome.answer.starts_with("HTTP/1.1 400 ")) << outcome.answer.substr(0, 200);
        EXPECT_TRUE(outcome.closed);
        EXPECT_LE(after_kib, idle_kib + 4096) << "resident memory grew by more than 4 MiB";
    }
    EXPECT_TRUE(healthy_with_adb(bounded_health(*ns)));
}

// More connections than the bridge has descriptors for, each sending its request a byte at a
// time: 1,100 heads, or 1,000 bodies after their heads.
struct SlowCase {
    const char* name;
    std::size_t count;
    std::string request;
    int rounds_first;  // rounds sent at once before the health calls (a head, for the bodies)
};

class SlowClientsTest : public ProcessLimitsTest, public ::testing::WithParamInterface<SlowCase> {};

TEST_P(SlowClientsTest, LeaveHealthAnsweredWithAdb) {
    const auto& c = GetParam();
    SlowClients slow{*ns, c.count, c.request};
    for (int i = 0; i < c.rounds_first; ++i) slow.send_round();
    // A round of bytes every 50 ms, for a second before each of five health calls.
    const auto answered = health_answers(5, 1000ms, [&] {
        slow.send_round();
        std::this_thread::sleep_for(50ms);
    });
    std::printf("[ figures  ] %zu %s: /health answered with adb %zu of 5; connections the bridge closed to make "
                "room (opened again) %zu\n",
                c.count, c.name, answered, slow.reopened);
    EXPECT_EQ(answered, 5u);
    EXPECT_FALSE(bridge->wait_exit(0ms).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    ProcessLimits, SlowClientsTest,
    ::testing::Values(SlowCase{"SlowHeads", 1100,
                               "GET /health HTTP/1.1\r\nHost: 127.0.0.1:38950\r\nX-Slow: " + std::string(4000, 's') +
                                   "\r\n\r\n",
                               0},
                      SlowCase{"SlowBodies", 1000,
                               "POST /session/handshake HTTP/1.1\r\nHost: 127.0.0.1:38950\r\nOrigin: "
                               "http://localhost:8082\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, ' '),
                               120}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessLimitsTest, AThousandEventStreamsLeaveHealthAnsweredWithAdb) {
    const std::string upgrade = "GET /ws?token=" + token() +
                                " HTTP/1.1\r\nHost: 127.0.0.1:38950\r\nOrigin: http://localhost:8082\r\n"
                                "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: a2V5\r\n"
                                "Sec-WebSocket-Version: 13\r\n\r\n";
    // Each upgrade is sent whole: the bridge streams to those it has room for and refuses the
    // others as busy; those connections then wait for their next request.
    std::vector<int> streams;
    ns->inside([&] {
        for (int i = 0; i < 1000; ++i) {
            const int fd = connect_loopback(38950);
            ASSERT_GE(fd, 0) << i;
            streams.push_back(fd);
            ASSERT_EQ(::send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL), static_cast<ssize_t>(upgrade.size()));
        }
    });
    const auto answered = health_answers(5, 1000ms, [] { std::this_thread::sleep_for(50ms); });
    std::size_t upgraded = 0, busy = 0, closed = 0;
    for (const int fd : streams) {
        char answer[64] = {};
        const auto n = ::recv(fd, answer, sizeof answer - 1, MSG_DONTWAIT);
        const std::string_view text(answer, n > 0 ? static_cast<std::size_t>(n) : 0);
        upgraded += text.starts_with("HTTP/1.1 101 ");
        busy += text.starts_with("HTTP/1.1 503 ");
        closed += n == 0 || (n < 0 && errno == ECONNRESET);
        ::close(fd);
    }
    std::printf("[ figures  ] 1,000 event streams: /health answered with adb %zu of 5; upgraded %zu, refused busy %zu, "
                "closed unanswered %zu\n",
                answered, upgraded, busy, closed);
    EXPECT_EQ(answered, 5u);
    EXPECT_GT(upgraded, 0u);
    // At most half of what the 1,024 descriptors leave above the reserve: the rest stays for
    // requests.
    EXPECT_LE(upgraded, (1024u - 32u) / 2) << "the cap on streams did not hold";
    EXPECT_FALSE(bridge->wait_exit(0ms).has_value());
}

}  // namespace
}  // namespace orvessa::testing
