/*
 * Runs the real querier against a scripted responder over multicast sockets on the loopback of a
 * network namespace. The responder is bound first; then the querier is started, browses one type
 * and is polled for resolved services. The responder's thread records each question it hears and
 * answers a known one with a single record, which leads the querier on from PTR to SRV and TXT and
 * then to A. At the end the test checks both the resolved service and the recorded questions.
 */
#include "discovery/multicast_dns_querier.hpp"

#include "discovery/dns_message.hpp"
#include "discovery/dns_packet.hpp"
#include "discovery/multicast_lan.hpp"
#include "discovery/served_querier.hpp"
#include "fixtures/net_namespace.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace orvessa::discovery {
namespace {

using orvessa::testing::DnsPacket;
using orvessa::testing::NetNamespace;

// The dot and the space belong to a single label of 7 bytes.
constexpr std::string_view instance_label = "Den. TV";

// Must run inside the namespace, since a socket stays in the network namespace it was created in
// and lo is looked up there. The reuse options let responder and querier bind 5353 together. Port
// 0 gives a free port without group membership, which is enough for a socket that only sends.
int multicast_socket(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) throw std::runtime_error("bind failed");
    ip_mreqn lo{};
    // With lo named as the outgoing interface, packets get out although there is no multicast
    // route.
    lo.imr_ifindex = static_cast<int>(::if_nametoindex("lo"));
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
    if (port == 5353) {
        lo.imr_multiaddr.s_addr = inet_addr("224.0.0.251");
        if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &lo, sizeof lo) != 0) throw std::runtime_error("join failed");
    }
    return fd;
}

// The whole answer for one instance in one packet, as a responder announcing it would send.
DnsPacket full_answer(std::string_view label, support::Ipv4Address address) {
    DnsPacket p;
    // 0x8400 marks an authoritative response; the four answers counted are PTR, SRV, TXT and A.
    p.header(0x8400, 0, 4, 0, 0);
    // The offsets of names already written are kept so that later records can refer to them with
    // compression pointers.
    const auto type = p.here();
    p.name("_roku._tcp.local").record_header(dns_type::ptr, 1, 4500);
    const auto instance = p.here();
    p.label(label).pointer(type).end_data();
    // Class 0x8001 is IN with the cache-flush bit set; the shared PTR record has a plain 1.
    p.pointer(instance).record_header(dns_type::srv, 0x8001, 120).u16(0).u16(0).u16(9999).name("decoy.local").end_data();
    p.pointer(instance).record_header(dns_type::txt, 0x8001, 4500).u8(0).end_data();
    p.name("decoy.local").record_header(dns_type::a, 0x8001, 120);
    for (const auto byte : address) p.u8(byte);
    p.end_data();
    return p;
}

// A responder that shares port 5353 (bound before the querier) and answers each question in
// a packet of its own with only the record asked for, each in another section: the querier
// must follow up for SRV, TXT and A itself. Before its PTR answer it multicasts a complete
// answer for another instance from a port other than 5353, which must be ignored.
class ScriptedResponder {
public:
    explicit ScriptedResponder(const NetNamespace& ns) {
        ns.inside([&] {
            socket_ = multicast_socket(5353);
            decoy_ = multicast_socket(0);
        });
        // Started last, because run() uses the sockets at once.
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedResponder() {
        // The thread sees the flag after a poll timeout of 50 ms at the latest when nothing
        // arrives. The sockets may be closed only once it has ended.
        stop_ = true;
        thread_.join();
        ::close(socket_);
        ::close(decoy_);
    }

    struct Heard {
        std::uint16_t type;
        bool unicast_response;
        std::uint16_t source_port;
    };
    std::vector<Heard> heard() {
        std::lock_guard lock(mutex_);
        return heard_;
    }

private:
    void run() {
        std::vector<unsigned char> buffer(65536);
        while (!stop_) {
            pollfd fd{socket_, POLLIN, 0};
            if (::poll(&fd, 1, 50) <= 0) continue;
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const auto got = ::recvfrom(socket_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
            if (got <= 0) continue;
            const auto message = parse_dns_message({buffer.data(), static_cast<std::size_t>(got)});
            // The socket is a member of the group, so the responder's own answers come back to it
            // and have to be skipped.
            if (!message || message->is_response()) continue;
            for (const auto& question : message->questions) {
                {
                    // The lock covers only the entry in heard_, not the sending in answer().
                    std::lock_guard lock(mutex_);
                    heard_.push_back({question.type, question.unicast_response, ntohs(from.sin_port)});
                }
                answer(question);
            }
        }
    }

    void answer(const DnsQuestion& question) {
        const auto instance = DnsName{{std::string(instance_label), "_roku", "_tcp", "local"}};
        DnsPacket p;
        if (question.type == dns_type::ptr && question.name.key() == dns_name_from_dotted("_roku._tcp.local").key()) {
            send(decoy_, full_answer("Decoy", {192, 168, 77, 99}));
            // The type name starts right after the 12-byte header, so the instance is its own
            // label followed by a pointer to offset 12.
            p.header(0x8400, 0, 1, 0, 0).name("_roku._tcp.local").record_header(dns_type::ptr, 1, 4500);
            p.label(instance_label).pointer(12).end_data();
        } else if (question.type == dns_type::srv && question.name.key() == instance.key()) {
            p.header(0x8400, 0, 1, 0, 0).label(instance_label).name("_roku._tcp.local");
            p.record_header(dns_type::srv, 0x8001, 120).u16(0).u16(0).u16(8060);
            // 12 header bytes, 1+7 for the instance label, 1+5 for _roku and 1+4 for _tcp give 31,
            // where the length byte of local stands. The target therefore reads den-tv.local.
            p.label("den-tv").pointer(12 + 1 + instance_label.size() + 1 + 5 + 1 + 4).end_data();  // "local"
        } else if (question.type == dns_type::txt && question.name.key() == instance.key()) {
            // A jumbo answer in the authority section.
            p.header(0x8400, 0, 0, 1, 0).label(instance_label).name("_roku._tcp.local");
            // TXT strings have the same length-prefixed form as labels. pad= and 251 letters make
            // 255 characters, the most a length byte can state, so each turn of the loop adds 256
            // bytes until another would pass max_mdns_packet.
            p.record_header(dns_type::txt, 0x8001, 4500).label("fn=Den");
            while (p.here() + 256 <= max_mdns_packet) p.label("pad=" + std::string(251, 'p'));
            p.end_data();
        } else if (question.type == dns_type::a && question.name.key() == dns_name_from_dotted("den-tv.local").key()) {
            p.header(0x8400, 0, 0, 0, 1).name("den-tv.local").record_header(dns_type::a, 0x8001, 120);
            p.u8(192).u8(168).u8(77).u8(41).end_data();
        } else {
            return;
        }
        send(socket_, p);
    }

    // The source port comes from fd: 5353 for socket_, a free one for decoy_.
    static void send(int fd, const DnsPacket& packet) {
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(5353);
        group.sin_addr.s_addr = inet_addr("224.0.0.251");
        ::sendto(fd, packet.bytes().data(), packet.bytes().size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
    }

    int socket_ = -1;
    int decoy_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Heard> heard_;
    std::thread thread_;
};

// No multicast route in the namespace: the querier must name its outgoing interface.
TEST(MulticastDnsQuerier, FollowsUpForMissingRecordsAndIgnoresForeignPorts) {
    if (!orvessa::testing::can_make_net_namespaces()) GTEST_SKIP() << "needs root to make a network namespace";
    NetNamespace ns;
    ns.add_address("192.168.77.40/24");
    orvessa::testing::enable_loopback_multicast(ns, orvessa::testing::MulticastRoute::none);
    ScriptedResponder responder(ns);
    auto started = ns.inside([] { return start_multicast_dns_querier(); });
    ASSERT_TRUE(started) << started.error();
    auto querier = ns.inside([&] { return std::make_unique<orvessa::testing::ServedQuerier>(std::move(*started)); });
    ASSERT_TRUE(querier->browse("_roku._tcp.local."));

    std::vector<MdnsResolvedService> taken;
    // Searches anew on each call, because push_back can invalidate iterators into taken.
    const auto named = [&](std::string_view label) {
        return std::ranges::find(taken, label, &MdnsResolvedService::instance_name);
    };
    const auto take = [&] {
        while (auto service = querier->take_resolved("_roku._tcp.local.")) taken.push_back(std::move(*service));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up && named(instance_label) == taken.end()) take();
    // 25 rounds of at least 20 ms give half a second in which a wrongly accepted decoy would show
    // up.
    for (int i = 0; i < 25; ++i) take();  // time for anything else that might come
    querier->stop_browse("_roku._tcp.local.");

    EXPECT_EQ(named("Decoy"), taken.end()) << "an answer from a port other than 5353 was taken";
    ASSERT_NE(named(instance_label), taken.end());
    const auto& den = *named(instance_label);
    EXPECT_EQ(den.full_name, "Den. TV._roku._tcp.local.");
    EXPECT_EQ(den.host_name, "den-tv.local.");
    EXPECT_EQ(den.port, 8060);
    EXPECT_EQ(den.addresses, (std::vector<std::array<unsigned char, 4>>{{192, 168, 77, 41}}));
    EXPECT_EQ(den.txt.at("fn"), "Den");
    EXPECT_EQ(den.txt.at("pad"), std::string(251, 'p'));

    // A set, since a question may be sent more than once. Each answer from port 5353 carried one
    // record, so all four types had to be asked for.
    std::set<std::uint16_t> types;
    for (const auto& heard : responder.heard()) {
        types.insert(heard.type);
        EXPECT_FALSE(heard.unicast_response) << "questions ask for multicast answers";
        EXPECT_EQ(heard.source_port, 5353);
    }
    EXPECT_EQ(types, (std::set<std::uint16_t>{dns_type::ptr, dns_type::srv, dns_type::txt, dns_type::a}));
}

}  // namespace
}  // namespace orvessa::discovery
