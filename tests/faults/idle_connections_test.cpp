// Idle connections held open to the bridge executable, which keeps a connection for as long as
// its client does: with ten thousand of them, more than its cap on connections, /health is
// still answered, and with more than the bridge has descriptors for (or than its cap) it closes
// the longest-idle ones so that new clients get in. Event
// streams opened and closed one after another, as page reloads do, leave nothing behind.
#include "faults/bridge_health.hpp"
#include "fixtures/bridge_process.hpp"
#include "fixtures/http_client.hpp"
#include "fixtures/net_namespace.hpp"
#include "fixtures/ws_client_frames.hpp"
#include "server/serving_limits.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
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
constexpr const char* banner = "Orvessa Bridge listening on http://127.0.0.1:38950";

// Plain TCP connections to the bridge that never send a byte; closed when destroyed.
class IdleConnections {
public:
    IdleConnections(const NetNamespace& ns, std::size_t count) {
        sockaddr_in bridge{};
        bridge.sin_family = AF_INET;
        bridge.sin_port = htons(38950);
        bridge.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ns.inside([&] {
            for (std::size_t i = 0; i < count; ++i) {
                // Non-blocking: the handshake completes in the kernel whether or not the bridge
                // has accepted yet, so connections beyond its limit wait in its accept queue.
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                if (fd < 0) throw std::runtime_error("socket: " + std::to_string(errno));
                fds_.push_back(fd);
                if (::connect(fd, reinterpret_cast<const sockaddr*>(&bridge), sizeof bridge) != 0 && errno != EINPROGRESS)
                    throw std::runtime_error("connect: " + std::to_string(errno));
            }
        });
    }
    ~IdleConnections() {
        for (int fd : fds_) ::close(fd);
    }
    IdleConnections(const IdleConnections&) = delete;
    IdleConnections& operator=(const IdleConnections&) = delete;

    // True when the bridge closed connection `i` (end of stream or reset) within `limit`.
    bool closed_by_bridge(std::size_t i, std::chrono::milliseconds limit) const {
        pollfd p{fds_.at(i), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
        char byte;
        const auto n = ::recv(fds_.at(i), &byte, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

    // How many of these connections the bridge has closed so far.
    std::size_t closed_by_bridge_count() const {
        std::size_t closed = 0;
        for (std::size_t i = 0; i < fds_.size(); ++i) closed += closed_by_bridge(i, std::chrono::milliseconds(0));
        return closed;
    }

private:
    std::vector<int> fds_;
};

// True when no listening socket on the bridge's port in `ns` holds a connection the bridge has
// not accepted yet: for a listening socket the kernel's table shows the length of its accept
// queue where it shows the receive queue of a connection.
bool accept_queues_empty(const NetNamespace& ns) {
    return ns.inside([] {
        std::ifstream table("/proc/thread-self/net/tcp");
        std::string line;
        std::getline(table, line);  // the column names
        std::size_t listeners = 0;
        while (std::getline(table, line)) {
            // "sl local_address rem_address st tx_queue:rx_queue ...", addresses and numbers in hex
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues;
            fields >> slot >> local >> remote >> state >> queues;
            if (state != "0A" || !local.ends_with(":9826")) continue;  // listening on 38950
            ++listeners;
            if (std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16) != 0) return false;
        }
        return listeners > 0;
    });
}

// True once `done` holds; false when it did not within `limit`.
template <class F>
bool eventually(F done, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

class IdleConnectionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!can_make_net_namespaces()) GTEST_SKIP() << "needs root to make network namespaces";
        ns = std::make_unique<NetNamespace>();
    }
    // The bridge's open descriptors. Only /proc/PID/fd is read: resources_of() also walks every
    // process for children, which races with processes that end meanwhile.
    static std::size_t descriptors_of(const BridgeProcess& bridge) {
        std::error_code error;
        std::size_t count = 0;
        for (std::filesystem::directory_iterator it("/proc/" + std::to_string(bridge.pid()) + "/fd", error), end;
             !error && it != end; it.increment(error))
            ++count;
        return count;
    }
    // The bridge's descriptors once every worker has served a connection (its event loop opens
    // descriptors of its own when first used) and those connections are closed again.
    std::size_t settled_descriptors(const BridgeProcess& bridge) const {
        {
            IdleConnections warm_up{*ns, 256};
            EXPECT_TRUE(eventually([&] { return descriptors_of(bridge) >= 256; }));
        }
        EXPECT_TRUE(eventually([&] { return descriptors_of(bridge) < 256; }));
        std::this_thread::sleep_for(200ms);
        return descriptors_of(bridge);
    }
    std::unique_ptr<NetNamespace> ns;
};

// One event stream opened and closed as a page reload does: the upgrade, a close frame, the
// bridge's close answer and end of stream, then this side's close. Gives what went otherwise,
// or nothing; every wait is bounded by the socket's time-outs. Called inside the namespace.
std::string reload_once(const std::string& upgrade_request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "socket: " + std::to_string(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    const timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in bridge{};
    bridge.sin_family = AF_INET;
    bridge.sin_port = htons(38950);
    bridge.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&bridge), sizeof bridge) != 0) {
        return "connect: " + std::to_string(errno);
    }
    auto send_all = [fd](std::string_view bytes) {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    };
    std::string received;
    ssize_t n = 0;  // of the latest recv: 0 at the end of stream
    auto receive = [&] {
        char chunk[512];
        n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) received.append(chunk, static_cast<std::size_t>(n));
        return n > 0;
    };
    if (!send_all(upgrade_request)) return "upgrade request not sent";
    while (received.find("\r\n\r\n") == std::string::npos) {
        if (!receive()) return "no complete upgrade answer: " + received;
    }
    if (!received.starts_with("HTTP/1.1 101 ")) return "upgrade answered " + received;
    received.erase(0, received.find("\r\n\r\n") + 4);
    if (!send_all(ws_client_frame(0x88, ws_close_payload(1000)))) return "close frame not sent";
    while (receive()) {
    }
    if (n != 0) return "no end of stream, errno " + std::to_string(errno);
    if (received != std::string("\x88\x02\x03\xE8", 4)) return "close answered with " + std::to_string(received.size()) + " bytes";
    return {};
}

TEST_F(IdleConnectionsTest, TenThousandIdleConnectionsLeaveHealthAnswered) {
    constexpr std::size_t count = 10'000;
    // This process holds one end of every connection and the bridge, which inherits the limit,
    // the other.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < count + 1024) GTEST_SKIP() << "descriptor limit " << limit.rlim_max << " is too low";
    const rlimit previous = limit;
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

    {
        BridgeProcess bridge{*ns, {}};
        ASSERT_TRUE(bridge.wait_for_output(banner)) << bridge.err();
        const auto before = settled_descriptors(bridge);
        {
            IdleConnections idle{*ns, count};
            // No idle time-out, but a cap on connections: the bridge takes every connection and
            // keeps as many as its cap, closing the longest-idle ones to make room for the rest.
            constexpr std::size_t cap = server::ServingLimits::default_max_connections;
            ASSERT_TRUE(eventually([&] { return accept_queues_empty(*ns); }, 60s)) << "the bridge left connections unaccepted";
            ASSERT_TRUE(eventually([&] { return descriptors_of(bridge) >= before + cap - 64; }))
                << descriptors_of(bridge) << " descriptors, " << before << " before";
            EXPECT_LE(descriptors_of(bridge), before + cap) << before << " before";
            EXPECT_GE(idle.closed_by_bridge_count(), count - cap);
            const auto answer = bounded_health(*ns);
            EXPECT_TRUE(healthy(answer)) << answer;
        }
        // Connections their clients closed are closed by the bridge too.
        EXPECT_TRUE(eventually([&] { return descriptors_of(bridge) <= before; }, 10s))
            << descriptors_of(bridge) << " descriptors, " << before << " before";
        EXPECT_FALSE(bridge.wait_exit(0ms).has_value());
    }
    ::setrlimit(RLIMIT_NOFILE, &previous);
}

TEST_F(IdleConnectionsTest, AtItsDescriptorLimitTheBridgeClosesTheLongestIdleConnections) {
    const std::filesystem::path prlimit = "/usr/bin/prlimit";
    if (!std::filesystem::exists(prlimit)) GTEST_SKIP() << "needs prlimit (util-linux)";
    // More idle connections than the bridge may hold descriptors; prlimit execs the bridge.
    constexpr std::size_t bridge_limit = 256, count = 600;
    BridgeProcess bridge{*ns, {.args = {"--nofile=" + std::to_string(bridge_limit) + ":" + std::to_string(bridge_limit),
                                        bridge_binary().string()},
                               .binary = prlimit}};
    ASSERT_TRUE(bridge.wait_for_output(banner)) << bridge.err();
    // Each worker drains its own accept queue at its own pace, so the bridge takes up a burst in
    // an order of its own. Connections opened once every queue is empty are the newest the
    // bridge holds; opened before the burst and accepted before it, the longest-idle. Several
    // of each, which the bridge spreads over its workers.
    IdleConnections oldest{*ns, 16};
    ASSERT_TRUE(eventually([&] { return accept_queues_empty(*ns); })) << "the bridge left the oldest unaccepted";
    IdleConnections idle{*ns, count};

    // The health call waits behind idle connections in an accept queue: it is answered only
    // if the bridge makes room for them and for itself.
    const auto answer = bounded_health(*ns);
    EXPECT_TRUE(healthy(answer)) << answer;
    ASSERT_TRUE(eventually([&] { return accept_queues_empty(*ns); })) << "the bridge left connections unaccepted";
    IdleConnections newest{*ns, 16};
    ASSERT_TRUE(eventually([&] { return accept_queues_empty(*ns); })) << "the bridge left the newest unaccepted";

    // Still at its limit, the bridge makes room for further connections by closing idle ones:
    // they are opened one at a time until it has closed another of those held longer.
    auto closed_before_newest = [&] { return oldest.closed_by_bridge_count() + idle.closed_by_bridge_count(); };
    const auto closed = closed_before_newest();
    std::deque<IdleConnections> further;
    while (closed_before_newest() == closed && further.size() < 64) {
        further.emplace_back(*ns, 1);
        ASSERT_TRUE(eventually([&] { return accept_queues_empty(*ns); })) << "the bridge left a connection unaccepted";
    }
    EXPECT_GT(closed_before_newest(), closed) << further.size() << " further connections made the bridge close none held longer";
    EXPECT_EQ(newest.closed_by_bridge_count(), 0u) << "the bridge closed some of the newest idle connections";
    EXPECT_GT(oldest.closed_by_bridge_count(), 0u) << "the bridge kept every one of the longest-idle connections";
    EXPECT_TRUE(healthy(bounded_health(*ns)));
    EXPECT_FALSE(bridge.wait_exit(0ms).has_value());
}

TEST_F(IdleConnectionsTest, TenThousandPageReloadsLeaveNoStreamBehind) {
    const std::filesystem::path prlimit = "/usr/bin/prlimit";
    if (!std::filesystem::exists(prlimit)) GTEST_SKIP() << "needs prlimit (util-linux)";
    // Ten times the descriptors the bridge may hold, with no event published in between that a
    // failing write could reveal a gone client by.
    constexpr std::size_t bridge_limit = 1024, reloads = 10'000;
    BridgeProcess bridge{*ns, {.args = {"--nofile=" + std::to_string(bridge_limit) + ":" + std::to_string(bridge_limit),
                                        bridge_binary().string()},
                               .binary = prlimit}};
    ASSERT_TRUE(bridge.wait_for_output(banner)) << bridge.err();
    const auto handshake = ns->inside([] {
        return http_request(38950, boost::beast::http::verb::post, "/session/handshake",
                            {{"Origin", "http://localhost:8082"}});
    });
    ASSERT_EQ(handshake.status, 200u) << handshake.body;
    const std::string token(boost::json::parse(handshake.body).at("token").as_string());
    const auto before = settled_descriptors(bridge);

    const std::string upgrade = "GET /ws?token=" + token +
                                " HTTP/1.1\r\nHost: 127.0.0.1:38950\r\nOrigin: http://localhost:8082\r\n"
                                "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: a2V5\r\n"
                                "Sec-WebSocket-Version: 13\r\n\r\n";
    // One after the other, without pauses, each stream closed before the next opens.
    const auto failure = ns->inside([&]() -> std::string {
        for (std::size_t i = 0; i < reloads; ++i) {
            if (auto failed = reload_once(upgrade); !failed.empty()) return "reload " + std::to_string(i) + ": " + failed;
        }
        return {};
    });
    ASSERT_EQ(failure, "") << "bridge at " << descriptors_of(bridge) << " descriptors";
    const auto answer = bounded_health(*ns);
    EXPECT_TRUE(healthy(answer)) << answer;
    EXPECT_TRUE(eventually([&] { return descriptors_of(bridge) <= before; }, 10s))
        << descriptors_of(bridge) << " descriptors, " << before << " before";
    EXPECT_FALSE(bridge.wait_exit(0ms).has_value());
}

}  // namespace
}  // namespace orvessa::testing
