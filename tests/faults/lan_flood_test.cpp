// Discovery under a flood: 300 senders on the namespace's LAN (192.168.77.1-254 and
// 192.168.78.1-46) answer the SSDP search and send mDNS responses over and over, many of
// them malformed, while a few real devices answer among them. The runs end within their
// windows, keep bounded lists, and report the real devices.
#include "discovery/deduplicate.hpp"
#include "discovery/discovery_lan.hpp"
#include "discovery/dns_message.hpp"
#include "discovery/dns_packet.hpp"
#include "discovery/mdns_record_cache.hpp"
#include "discovery/multicast_dns_querier.hpp"
#include "discovery/result_bound.hpp"
#include "discovery/served_querier.hpp"
#include "discovery/scan_mdns.hpp"
#include "discovery/scan_ssdp.hpp"
#include "discovery/ssdp_answers.hpp"
#include "fixtures/fake_http_server.hpp"
#include "fixtures/process_resources.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orvessa::discovery {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;
using orvessa::testing::DnsPacket;
using orvessa::testing::FakeHttpServer;
using orvessa::testing::RecordedRequest;
using orvessa::testing::Reply;
using Bytes = std::vector<unsigned char>;

// The 300 sender addresses: the whole requested /24 and 46 hosts of the next one.
std::vector<std::string> sender_addresses() {
    std::vector<std::string> addresses;
    for (int host = 1; host <= 254; ++host) addresses.push_back("192.168.77." + std::to_string(host));
    for (int host = 1; host <= 46; ++host) addresses.push_back("192.168.78." + std::to_string(host));
    return addresses;
}

sockaddr_in ipv4(const std::string& address, std::uint16_t port) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &out.sin_addr) != 1) throw std::runtime_error("bad address " + address);
    return out;
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// One UDP socket per sender address, bound to `port` on it (shared with other sockets on that
// port), so every datagram leaves from its sender's own address. Construct inside the namespace.
class Senders {
public:
    Senders(const std::vector<std::string>& addresses, std::uint16_t port) : addresses_(addresses) {
        for (const auto& address : addresses) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const int one = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
            const auto local = ipv4(address, port);
            if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
                throw std::runtime_error("cannot bind a sender to " + address);
            }
            fds_.push_back(fd);
        }
    }
    ~Senders() {
        for (const int fd : fds_) ::close(fd);
    }
    Senders(const Senders&) = delete;
    Senders& operator=(const Senders&) = delete;

    std::size_t size() const { return fds_.size(); }
    const std::string& address(std::size_t index) const { return addresses_[index]; }
    std::size_t index_of(const std::string& address) const {
        return static_cast<std::size_t>(std::ranges::find(addresses_, address) - addresses_.begin());
    }

    void send(std::size_t from, const Bytes& datagram, const sockaddr_in& to) {
        if (::sendto(fds_[from], datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to) > 0) {
            ++sent_;
        }
    }
    std::size_t sent() const { return sent_; }

private:
    std::vector<std::string> addresses_;
    std::vector<int> fds_;
    std::atomic<std::size_t> sent_{0};
};

// Runs `round(n)` over and over on a thread of its own, a few milliseconds apart, until
// destroyed.
class Flood {
public:
    explicit Flood(std::function<void(std::size_t)> round, std::chrono::milliseconds pause)
        : thread_([this, round = std::move(round), pause] {
              for (std::size_t n = 0; !stop_; ++n) {
                  round(n);
                  std::this_thread::sleep_for(pause);
              }
          }) {}
    ~Flood() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Garbage that is no SSDP answer and no DNS message: binary, invalid UTF-8, no header line.
Bytes garbage(std::size_t seed) {
    Bytes out(180);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>((seed * 131 + i * 197) ^ 0xC3);
    out[0] = 0xFF;
    out[1] = 0xFE;
    return out;
}

class FloodedLan : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!orvessa::testing::can_make_net_namespaces()) return;
        std::vector<std::string> cidrs;
        for (const auto& address : sender_addresses()) cidrs.push_back(address + "/24");
        lan_ = new testing::DiscoveryLan(cidrs);
    }
    static void TearDownTestSuite() {
        delete lan_;
        lan_ = nullptr;
    }
    void SetUp() override {
        if (lan_ == nullptr) GTEST_SKIP() << "needs root to make a network namespace";
    }

    static inline testing::DiscoveryLan* lan_ = nullptr;
};

// Results as text, so that a failing comparison reads well.
std::vector<std::string> texts(const std::vector<DiscoveryResult>& results) {
    std::vector<std::string> out;
    for (const auto& r : results) out.push_back(r.ip + " " + r.port + " " + r.name + " " + r.source);
    return out;
}

// The bound a flood meets: repeats fill the room while there is some, then give way to
// devices not yet listed; the first result of every device keeps its place.
TEST(ResultBound, RepeatsGiveWayToDevicesHeardLater) {
    const auto result = [](int host, const char* source = "SYMCON", const char* port = "3777") {
        return DiscoveryResult{"192.168.77." + std::to_string(host), port, "x", source};
    };
    struct Case {
        const char* name;
        std::size_t limit;
        std::vector<DiscoveryResult> added;
        std::vector<DiscoveryResult> kept;
    };
    const Case cases[] = {
        {"room for all, repeats kept", 4, {result(1), result(1, "SYMCON", "80"), result(2)},
         {result(1), result(1, "SYMCON", "80"), result(2)}},
        {"a full list drops further repeats", 2, {result(1), result(2), result(1), result(2)}, {result(1), result(2)}},
        {"a new device takes the latest repeat's place", 4,
         {result(1), result(1), result(2), result(2), result(3), result(4)},
         {result(1), result(2), result(3), result(4)}},
        {"another source at the same address is another device", 2,
         {result(1), result(1), result(1, "HARMONY-HUB", "8088")}, {result(1), result(1, "HARMONY-HUB", "8088")}},
        {"without repeats to give way, a full list takes nothing", 2, {result(1), result(2), result(3)},
         {result(1), result(2)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResultBound bound{c.limit};
        std::vector<DiscoveryResult> list;
        for (const auto& r : c.added) bound.add(list, r);
        EXPECT_EQ(texts(list), texts(c.kept));
    }
}

// A flood of PTR records over many owners fills the cache only up to its total bound; records
// already held are still refreshed, and room freed by goodbyes and expiry is taken again.
TEST(MdnsRecordCacheUnderFlood, HoldsAtMostItsTotalOfPointers) {
    const MdnsRecordCache::Clock::time_point t0{};
    const auto pointer = [](const DnsName& owner, int n, std::uint32_t ttl) {
        return DnsRecord{owner, dns_type::ptr, 1, false, ttl,
                         PtrData{DnsName{{"n" + std::to_string(n), "_x", "_tcp", "local"}}}};
    };
    const auto owner = [](int n) { return dns_name_from_dotted("_o" + std::to_string(n) + "._tcp.local."); };
    const auto held = [&](const MdnsRecordCache& cache) {
        std::size_t total = 0;
        for (int o = 0; o < 64; ++o) total += cache.instances(owner(o)).size();
        return total;
    };
    MdnsRecordCache cache;
    cache.insert(pointer(owner(0), -1, 10), t0);  // heard first, then refreshed during the flood
    for (int o = 0; o < 64; ++o) {
        for (int n = 0; n < 512; ++n) cache.insert(pointer(owner(o), n, 120), t0);
        cache.insert(pointer(owner(0), -1, 120), t0);
    }
    EXPECT_EQ(held(cache), MdnsRecordCache::max_pointers);
    EXPECT_EQ(cache.instances(owner(0)).front().labels.front(), "n-1");

    // The first record outlives its first TTL, refreshed; goodbyes free room for new names.
    cache.expire(t0 + seconds(11));
    EXPECT_EQ(cache.instances(owner(0)).front().labels.front(), "n-1");
    for (int n = 0; n < 10; ++n) cache.insert(pointer(owner(1), n, 0), t0 + seconds(11));
    for (int n = 0; n < 20; ++n) cache.insert(pointer(owner(63), 1000 + n, 120), t0 + seconds(11));
    EXPECT_EQ(held(cache), MdnsRecordCache::max_pointers);
    EXPECT_EQ(cache.instances(owner(63)).size(), 10u);

    cache.expire(t0 + seconds(200));
    EXPECT_EQ(held(cache), 0u);
    for (int n = 0; n < 512; ++n) cache.insert(pointer(owner(5), n, 120), t0 + seconds(200));
    EXPECT_EQ(held(cache), 512u);
}

void expect_nothing_left(const orvessa::testing::ProcessResources& before) {
    const auto until = Clock::now() + 5s;
    auto after = orvessa::testing::resources_of();
    while ((after.open_descriptors > before.open_descriptors || after.threads > before.threads) &&
           Clock::now() < until) {
        std::this_thread::sleep_for(20ms);
        after = orvessa::testing::resources_of();
    }
    EXPECT_LE(after.open_descriptors, before.open_descriptors);
    EXPECT_LE(after.threads, before.threads);
}

// ---------------------------------------------------------------------------------------------
// SSDP

std::string ssdp_answer(const std::string& headers) {
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\n" + headers + "\r\n";
}

// The noise one sender sends in one round, by kind.
Bytes ssdp_noise(const std::string& ip, std::size_t kind, std::size_t round) {
    switch (kind % 7) {
        case 0: return garbage(round);
        // Larger than the receive buffer: the LOCATION lies beyond the part that is read.
        case 1:
            return bytes_of(ssdp_answer("X-PAD: " + std::string(9000, 'p') + "\r\nLOCATION: http://" + ip +
                                        ":8080/beyond.xml\r\n"));
        // An IP-Symcon answer naming another host, a host name, credentials, a blank before the colon.
        case 2: return bytes_of(ssdp_answer("SERVER: IP-Symcon/7.0\r\nLOCATION: http://192.168.77.30:3777/\r\n"));
        case 3: return bytes_of(ssdp_answer("SERVER: IP-Symcon\r\nLOCATION: http://symcon.local:3777/\r\n"));
        case 4: return bytes_of(ssdp_answer("LOCATION: http://u:p@" + ip + ":8080/desc.xml\r\n"));
        case 5: return bytes_of(ssdp_answer("LOCATION : http://" + ip + ":8080/desc.xml\r\n"));
        // A description of its own at a new URL every round: the location map fills up.
        default: return bytes_of(ssdp_answer("LOCATION: http://" + ip + ":8080/desc-" + std::to_string(round) + ".xml\r\n"));
    }
}

bool is_chatty_symcon(const std::string& ip) {
    const auto host = std::stoi(ip.substr(ip.rfind('.') + 1));
    return ip.starts_with("192.168.77.") && host >= 100 && host <= 119;
}

std::vector<DiscoveryResult> expected_ssdp_devices() {
    std::vector<DiscoveryResult> expected{{"192.168.77.23", "8060", "Den Roku", "ROKU"},
                                          {"192.168.77.30", "3777", "IP-Symcon", "SYMCON"},
                                          {"192.168.77.31", "8088", "Harmony Hub", "HARMONY-HUB"}};
    for (int host = 100; host <= 119; ++host) {
        expected.push_back({"192.168.77." + std::to_string(host), "3777", "IP-Symcon", "SYMCON"});
    }
    return expected;
}

// The real devices answer the search first (each three times, once per service); then every
// other sender floods: twenty IP-Symcon servers repeat their answer in bursts of sixteen, the
// rest send malformed or useless answers, and the hosts outside the prefix valid ones.
TEST_F(FloodedLan, SsdpSearchEndsInTimeKeepsItsBoundsAndFindsTheRealDevices) {
    const auto before = orvessa::testing::resources_of();
    std::size_t sent = 0;
    std::size_t fetched_noise = 0;
    std::size_t roku_fetches = 0;
    const auto [results, elapsed] = lan_->ns().inside([&] {
        FakeHttpServer roku(
            [](const RecordedRequest&) {
                return Reply{.body = "<root><device><manufacturer>Roku</manufacturer><modelName>Ultra</modelName>"
                                     "<friendlyName>Den Roku</friendlyName></device></root>"};
            },
            "192.168.77.23", 8060);
        // Every flooded description URL points here: any address of the namespace, port 8080.
        FakeHttpServer descriptions(
            [](const RecordedRequest&) {
                return Reply{.body = "<root><device><manufacturer>Acme</manufacturer><modelName>Box</modelName>"
                                     "</device></root>"};
            },
            "0.0.0.0", 8080);
        Senders senders(sender_addresses(), 0);

        // The search arrives on the SSDP group; its sender is where the answers go.
        const int group = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(group, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        const auto any = ipv4("0.0.0.0", 1900);
        ip_mreqn membership{};
        ::inet_pton(AF_INET, "239.255.255.250", &membership.imr_multiaddr);
        membership.imr_ifindex = static_cast<int>(::if_nametoindex("lo"));
        if (::bind(group, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 ||
            ::setsockopt(group, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
            throw std::runtime_error("cannot join the SSDP group");
        }
        std::atomic<bool> stop{false};
        std::thread answering([&] {
            sockaddr_in searcher{};
            pollfd p{group, POLLIN, 0};
            if (::poll(&p, 1, 10'000) <= 0) return;
            char buffer[512];
            socklen_t length = sizeof searcher;
            if (::recvfrom(group, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&searcher), &length) < 0) return;
            const std::pair<std::string, std::string> real[] = {
                {"192.168.77.23", "ST: roku:ecp\r\nLOCATION: http://192.168.77.23:8060/\r\n"},
                {"192.168.77.30", "SERVER: IP-Symcon/7.0\r\nLOCATION: http://192.168.77.30:3777/desc.xml\r\n"},
                {"192.168.77.31",
                 "USN: uuid:1::urn:myharmony-com:device:harmony:1\r\nLOCATION: http://192.168.77.31:8088/\r\n"},
            };
            for (int copy = 0; copy < 3; ++copy) {
                for (const auto& [from, headers] : real) {
                    senders.send(senders.index_of(from), bytes_of(ssdp_answer(headers)), searcher);
                }
            }
            for (std::size_t round = 0; !stop; ++round) {
                for (std::size_t i = 0; i < senders.size(); ++i) {
                    const auto& ip = senders.address(i);
                    if (std::ranges::any_of(real, [&](const auto& device) { return device.first == ip; })) continue;
                    const auto symcon =
                        bytes_of(ssdp_answer("SERVER: IP-Symcon/7.0\r\nLOCATION: http://" + ip + ":3777/\r\n"));
                    if (is_chatty_symcon(ip)) {
                        for (int copy = 0; copy < 16; ++copy) senders.send(i, symcon, searcher);
                    } else if (!ip.starts_with("192.168.77.")) {
                        senders.send(i, symcon, searcher);  // outside the prefix
                    } else {
                        senders.send(i, ssdp_noise(ip, i + round, round), searcher);
                    }
                }
                std::this_thread::sleep_for(10ms);
            }
        });

        const auto started = Clock::now();
        auto results = lan_->run([&]() -> boost::asio::awaitable<std::vector<DiscoveryResult>> {
            return scan_ssdp({"ALL", "192.168.77", 1, 254}, false);
        });
        const auto elapsed = Clock::now() - started;
        stop = true;
        answering.join();
        ::close(group);
        sent = senders.sent();
        fetched_noise = descriptions.requests().size();
        roku_fetches = roku.requests().size();
        return std::pair{std::move(results), elapsed};
    });
    std::cout << "  SSDP run under flood: " << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()
              << " ms, " << sent << " datagrams sent, " << results.size() << " results before de-duplication, "
              << fetched_noise << " flooded descriptions fetched\n";
    EXPECT_EQ(texts(deduplicate(results)), texts(expected_ssdp_devices()));
    EXPECT_EQ(roku_fetches, 1u);
    EXPECT_GT(fetched_noise, 0u);
    EXPECT_LE(fetched_noise, SsdpAnswers::max_locations);
    expect_nothing_left(before);
}

// ---------------------------------------------------------------------------------------------
// mDNS

struct Announced {
    std::string instance;  // the instance label
    std::string type;      // "_roku._tcp.local"
    std::string host;      // "roku-den.local"
    std::uint16_t port = 0;
    std::vector<std::string> txt;
    std::vector<support::Ipv4Address> addresses;
};

// One response announcing the instance whole (PTR, SRV, TXT, A), or saying goodbye to it (TTL 0).
Bytes announcement(const Announced& service, bool goodbye = false) {
    const std::uint32_t ttl = goodbye ? 0 : 120;
    DnsPacket p;
    p.header(0x8400, 0, static_cast<std::uint16_t>(3 + service.addresses.size()), 0, 0);
    const auto type = p.here();
    p.name(service.type).record_header(dns_type::ptr, 1, ttl);
    const auto instance = p.here();
    p.label(service.instance).pointer(type).end_data();
    p.pointer(instance).record_header(dns_type::srv, 0x8001, ttl).u16(0).u16(0).u16(service.port);
    const auto host = p.here();
    p.name(service.host).end_data();
    p.pointer(instance).record_header(dns_type::txt, 0x8001, ttl);
    for (const auto& entry : service.txt) p.label(entry);
    if (service.txt.empty()) p.u8(0);
    p.end_data();
    for (const auto& address : service.addresses) {
        p.pointer(host).record_header(dns_type::a, 0x8001, ttl);
        for (const auto octet : address) p.u8(octet);
        p.end_data();
    }
    return p.bytes();
}

// Responses that must be dropped whole, by kind.
Bytes mdns_noise(std::size_t kind, std::size_t round, const Announced& decoy) {
    switch (kind % 5) {
        case 0: return garbage(round);
        // Cut in the middle of its records.
        case 1: {
            auto whole = announcement(decoy);
            whole.resize(whole.size() / 2);
            return whole;
        }
        // A name that points at itself.
        case 2: {
            DnsPacket p;
            p.header(0x8400, 0, 1, 0, 0);
            p.pointer(12).record_header(dns_type::ptr, 1, 120).pointer(12).end_data();
            return p.bytes();
        }
        // A question, not an answer.
        case 3: {
            DnsPacket p;
            p.header(0x0000, 1, 0, 0, 0);
            p.name("_roku._tcp.local").u16(dns_type::ptr).u16(1);
            return p.bytes();
        }
        // An answer with an error code.
        default: {
            auto whole = announcement(decoy);
            whole[3] = 0x03;
            return whole;
        }
    }
}

const Announced den_roku{"Den Roku", "_roku._tcp.local", "roku-den.local", 8060, {}, {{192, 168, 77, 21}}};
const Announced living_room{"Living Room", "_airplay._tcp.local", "atv.local", 7000, {"model=AppleTV6,2"},
                            {{192, 168, 77, 22}}};

// Addresses every churning instance claims: sixteen hosts of the requested range.
std::vector<support::Ipv4Address> churn_addresses() {
    std::vector<support::Ipv4Address> out;
    for (unsigned char host = 200; host < 216; ++host) out.push_back({192, 168, 77, host});
    return out;
}

// Every sender, every round: the two real devices announce themselves; every other sender
// sends malformed responses, except that one in four announces a new Roku instance under a
// name of its own, with a TXT record of 600 bytes and sixteen addresses, and says goodbye to the one
// of its previous round, so that the querier keeps learning instances that change.
TEST_F(FloodedLan, MdnsScanEndsInTimeKeepsItsBoundsAndFindsTheRealDevices) {
    const auto before = orvessa::testing::resources_of();
    const auto group = ipv4("224.0.0.251", 5353);
    std::size_t sent = 0;
    std::vector<DiscoveryResult> results;
    Clock::duration elapsed{};
    {
        MdnsQuerierSlot slot([ns = &lan_->ns()] { return ns->inside([] { return start_multicast_dns_querier(); }); });
        auto senders = lan_->ns().inside([] { return std::make_unique<Senders>(sender_addresses(), 5353); });
        const auto real_roku = senders->index_of("192.168.77.21");
        const auto real_tv = senders->index_of("192.168.77.22");
        const auto churn = [&](std::size_t sender, std::size_t round) {
            return Announced{"Noise " + std::to_string(sender) + "-" + std::to_string(round), "_roku._tcp.local",
                             "noise-" + std::to_string(sender) + ".local", static_cast<std::uint16_t>(1000 + round % 1000),
                             {"fn=Noise", "a=" + std::string(200, 'x'), "b=" + std::string(200, 'y'), "c=" + std::string(200, 'z')}, churn_addresses()};
        };
        {
            Flood flood(
                [&](std::size_t round) {
                    senders->send(real_roku, announcement(den_roku), group);
                    senders->send(real_tv, announcement(living_room), group);
                    for (std::size_t i = 0; i < senders->size(); ++i) {
                        if (i == real_roku || i == real_tv) continue;
                        if ((i + round) % 4 == 0) {
                            if (round >= 4) senders->send(i, announcement(churn(i, round - 4), true), group);
                            senders->send(i, announcement(churn(i, round)), group);
                        } else {
                            senders->send(i, mdns_noise(i + round, round, churn(i, round)), group);
                        }
                    }
                },
                20ms);
            const auto started = Clock::now();
            results = lan_->run([&] { return scan_mdns({"ALL", "192.168.77", 1, 254}, slot); });
            elapsed = Clock::now() - started;
        }
        sent = senders->sent();
    }
    const auto found = deduplicate(results);
    std::cout << "  mDNS scan under flood: " << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()
              << " ms, " << sent << " packets sent, " << results.size() << " results before de-duplication, "
              << found.size() << " after\n";
    EXPECT_NE(std::ranges::find(found, DiscoveryResult{"192.168.77.21", "8060", "Den Roku", "ROKU"}), found.end());
    EXPECT_NE(std::ranges::find(found, DiscoveryResult{"192.168.77.22", "7000", "Living Room", "APPLE-TV"}),
              found.end());
    // Apart from the real devices, only the addresses the churning instances claim.
    for (const auto& result : found) {
        if (result.ip == "192.168.77.21" || result.ip == "192.168.77.22") continue;
        const auto host = std::stoi(result.ip.substr(result.ip.rfind('.') + 1));
        EXPECT_TRUE(result.ip.starts_with("192.168.77.") && host >= 200 && host < 216 && result.source == "ROKU")
            << result.ip << " " << result.source;
    }
    EXPECT_LE(results.size(), max_mdns_results);
    expect_nothing_left(before);
}

// An instance that says goodbye is forgotten by the querier altogether, so instances that come
// and go cannot pile up in it, and one that comes back unchanged is handed out again.
TEST_F(FloodedLan, AnInstanceThatLeftAndCameBackIsResolvedAgain) {
    auto started = lan_->ns().inside([] { return start_multicast_dns_querier(); });
    ASSERT_TRUE(started) << started.error();
    auto querier = lan_->ns().inside([&] { return std::make_unique<orvessa::testing::ServedQuerier>(std::move(*started)); });
    auto roku = lan_->ns().inside([] { return std::make_unique<Senders>(std::vector<std::string>{"192.168.77.21"}, 5353); });
    const auto group = ipv4("224.0.0.251", 5353);
    ASSERT_TRUE(querier->browse("_roku._tcp.local."));
    const auto resolved_after = [&](const Bytes& packet) {
        const auto until = Clock::now() + 5s;
        while (Clock::now() < until) {
            roku->send(0, packet, group);
            std::this_thread::sleep_for(50ms);
            if (auto service = querier->take_resolved("_roku._tcp.local.")) return service;
        }
        return std::optional<MdnsResolvedService>{};
    };
    const auto first = resolved_after(announcement(den_roku));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->full_name, "Den Roku._roku._tcp.local.");
    roku->send(0, announcement(den_roku, true), group);
    std::this_thread::sleep_for(300ms);
    const auto again = resolved_after(announcement(den_roku));
    EXPECT_EQ(again, first);
    querier->stop_browse("_roku._tcp.local.");
}

// A response that points a service type at `count` instances at once, as a flood of PTR
// records would, compressed so that each record takes a few bytes.
Bytes pointer_flood(std::string_view type, const std::string& prefix, int count) {
    DnsPacket p;
    p.header(0x8400, 0, static_cast<std::uint16_t>(count), 0, 0);
    std::size_t type_at = 0;
    for (int n = 0; n < count; ++n) {
        if (n == 0) {
            type_at = p.here();
            p.name(type);
        } else {
            p.pointer(type_at);
        }
        p.record_header(dns_type::ptr, 1, 120).label(prefix + std::to_string(n)).pointer(type_at).end_data();
    }
    return p.bytes();
}

// Every sender, every round, points the browsed types and names of its own at hundreds of new
// instances; the real Roku announced itself before the flood and keeps doing so.
TEST_F(FloodedLan, MdnsScanEndsInTimeUnderAFloodOfPointers) {
    const auto group = ipv4("224.0.0.251", 5353);
    MdnsQuerierSlot slot([ns = &lan_->ns()] { return ns->inside([] { return start_multicast_dns_querier(); }); });
    auto senders = lan_->ns().inside([] { return std::make_unique<Senders>(sender_addresses(), 5353); });
    const auto real_roku = senders->index_of("192.168.77.21");
    const auto resident_before = orvessa::testing::resources_of().resident_kib;
    std::atomic<bool> flooding{false};
    std::vector<DiscoveryResult> results;
    Clock::duration elapsed{};
    {
        Flood flood(
            [&](std::size_t round) {
                senders->send(real_roku, announcement(den_roku), group);
                if (!flooding) return;
                for (std::size_t i = 0; i < senders->size(); ++i) {
                    if (i == real_roku) continue;
                    const auto prefix = "p" + std::to_string(i) + "-" + std::to_string(round) + "-";
                    const std::string owner = (i % 3 == 0)   ? "_roku._tcp.local"
                                              : (i % 3 == 1) ? "_airplay._tcp.local"
                                                             : "_x" + std::to_string(i) + "._tcp.local";
                    senders->send(i, pointer_flood(owner, prefix, 300), group);
                }
            },
            20ms);
        auto scanning = std::async(std::launch::async, [&] {
            const auto started = Clock::now();
            auto found = lan_->run([&] { return scan_mdns({"ALL", "192.168.77", 1, 254}, slot); });
            elapsed = Clock::now() - started;
            return found;
        });
        std::this_thread::sleep_for(300ms);
        flooding = true;
        ASSERT_EQ(scanning.wait_for(60s), std::future_status::ready);
        results = scanning.get();
    }
    std::cout << "  mDNS scan under a pointer flood: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms, " << senders->sent()
              << " packets sent, resident memory grew by "
              << (orvessa::testing::resources_of().resident_kib - resident_before) << " KiB\n";
    const auto found = deduplicate(results);
    EXPECT_EQ(texts(found), texts({{"192.168.77.21", "8060", "Den Roku", "ROKU"}}));
}

}  // namespace
}  // namespace orvessa::discovery
