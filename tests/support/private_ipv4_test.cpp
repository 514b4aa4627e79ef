#include "support/private_ipv4.hpp"

#include "fixtures/net_namespace.hpp"
#include "fixtures/process_resources.hpp"
#include "fixtures/resolver_sandbox.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <thread>

namespace orvessa::support {
namespace {

using namespace std::chrono_literals;

Ipv4Address ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return {{a, b, c, d}}; }

TEST(PrivateIpv4, OnlyTheThreePrivateRangesCount) {
    const struct {
        Ipv4Address address;
        bool is_private;
    } cases[] = {
        {ip(10, 0, 0, 0), true},       {ip(10, 255, 255, 255), true}, {ip(172, 16, 0, 1), true},
        {ip(172, 31, 255, 255), true}, {ip(192, 168, 0, 1), true},    {ip(192, 168, 255, 255), true},
        {ip(172, 15, 0, 1), false},    {ip(172, 32, 0, 1), false},    {ip(127, 0, 0, 1), false},
        {ip(169, 254, 1, 1), false},   {ip(192, 169, 0, 1), false},   {ip(11, 0, 0, 1), false},
        {ip(0, 0, 0, 0), false},       {ip(8, 8, 8, 8), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_private_ipv4(c.address), c.is_private) << dotted(c.address);
}

TEST(PrivateIpv4, FirstPrivateAddressInResolverOrderSkippingOtherFamilies) {
    const std::vector<ResolvedAddress> mixed{std::nullopt, ip(203, 0, 113, 7), ip(127, 0, 0, 1), ip(10, 0, 0, 5),
                                             ip(192, 168, 1, 2)};
    EXPECT_EQ(first_private_ipv4(mixed), ip(10, 0, 0, 5));
    const std::vector<ResolvedAddress> none{std::nullopt, ip(127, 0, 0, 1), ip(169, 254, 1, 1), ip(8, 8, 4, 4)};
    EXPECT_EQ(first_private_ipv4(none), std::nullopt);
    EXPECT_EQ(first_private_ipv4({}), std::nullopt);
}

// What resolving gives, as text: the chosen address or the kind of failure.
std::string resolve_text(const std::string& host, std::chrono::milliseconds limit = 5000ms) {
    // A fresh context for each call, so nothing carries over between look-ups.
    boost::asio::io_context context;
    std::string text;
    boost::asio::co_spawn(
        context,
        [&]() -> boost::asio::awaitable<void> {
            auto chosen = co_await resolve_private_ipv4(host, 3777, limit);
            if (chosen) {
                text = dotted(*chosen);
            } else {
                // Every failure other than not_private becomes "unresolved", so an unknown name
                // and a reached limit look the same to the caller.
                text = chosen.error() == ResolveFailure::not_private ? "not private" : "unresolved";
            }
        },
        boost::asio::detached);
    // Returns once the coroutine has finished, which makes it sound for the lambda to capture
    // locals by reference and for text to be read next.
    context.run();
    return text;
}

TEST(PrivateIpv4, DottedAddressesResolveToThemselves) {
    EXPECT_EQ(resolve_text("192.168.77.30"), "192.168.77.30");
    EXPECT_EQ(resolve_text("172.31.255.255"), "172.31.255.255");
    // A literal address gets no exemption: it must be in a private range like a resolved one.
    EXPECT_EQ(resolve_text("127.0.0.1"), "not private");
    EXPECT_EQ(resolve_text("169.254.1.1"), "not private");
    EXPECT_EQ(resolve_text("203.0.113.7"), "not private");
}

TEST(PrivateIpv4, NamesAreResolvedBySystemResolverAndThePrivateAddressIsChosen) {
    if (!orvessa::testing::can_make_net_namespaces()) GTEST_SKIP() << "needs root";
    const orvessa::testing::NetNamespace ns;
    // mixed.test lists its public address first, so taking simply the first result would fail.
    // v6.test has only an IPv6 address and counts as not private, although fd00::/8 is itself a
    // private range. missing.test is in no entry, and this test starts no name server to answer
    // for it.
    const orvessa::testing::ResolverFiles files{
        .hosts = "203.0.113.7 mixed.test\n"
                 "10.0.0.5 mixed.test\n"
                 "127.0.0.1 loop.test\n"
                 "169.254.1.1 link.test\n"
                 "203.0.113.9 public.test\n"
                 "fd00::5 v6.test\n"
                 "fd00::6 v6private.test\n"
                 "192.168.3.4 v6private.test\n",
        .resolv_conf = "nameserver 127.0.0.1\n",
    };
    // The callback gathers all outcomes in one string, so a single comparison shows every host at
    // once.
    const std::string results = orvessa::testing::in_resolver_sandbox(ns, files, [] {
        std::string out;
        for (const char* host : {"mixed.test", "loop.test", "link.test", "public.test", "v6.test", "v6private.test",
                                 "missing.test"}) {
            out += std::string(host) + "=" + resolve_text(host) + "\n";
        }
        return out;
    });
    EXPECT_EQ(results,
              "mixed.test=10.0.0.5\n"
              "loop.test=not private\n"
              "link.test=not private\n"
              "public.test=not private\n"
              "v6.test=not private\n"
              "v6private.test=192.168.3.4\n"
              "missing.test=unresolved\n");
}

// Resolves slow.test with the limit while the only name server takes queries and never answers;
// the resolver itself would wait far longer than the bound on the sandbox. Besides the outcome,
// tells what the look-up left in this process once it was given up.
struct GivenUp {
    std::string outcome;
    std::size_t threads_added = 0;
    std::size_t children_left = 0;
    // Once the name server answers the queries it kept waiting (with REFUSED).
    std::size_t threads_left_once_answered = 0;
};

// Answers each query waiting on `server` with REFUSED (the query's header with the answer bit
// and that code set), for as long as this process has more than `threads` threads, within 30 s.
std::size_t refuse_queries_until_threads_are(int server, std::size_t threads) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    std::size_t now = orvessa::testing::resources_of().threads;
    while (now > threads && std::chrono::steady_clock::now() < until) {
        std::array<unsigned char, 512> query;
        sockaddr_in from{};
        socklen_t from_size = sizeof from;
        const auto n = ::recvfrom(server, query.data(), query.size(), MSG_DONTWAIT,
                                  reinterpret_cast<sockaddr*>(&from), &from_size);
        if (n >= 12) {
            query[2] |= 0x80;
            query[3] = static_cast<unsigned char>((query[3] & 0xF0) | 5);
            ::sendto(server, query.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from),
                     from_size);
        } else {
            std::this_thread::sleep_for(10ms);
        }
        now = orvessa::testing::resources_of().threads;
    }
    return now > threads ? now - threads : 0;
}
GivenUp resolve_with_silent_name_server(std::chrono::milliseconds limit) {
    const orvessa::testing::NetNamespace ns;
    const orvessa::testing::ResolverFiles files{
        .hosts = "127.0.0.1 localhost\n",
        .resolv_conf = "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n",
    };
    GivenUp given_up;
    given_up.outcome = orvessa::testing::in_resolver_sandbox(
        ns, files,
        [&] {
            const int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(53);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool bound =
                silent >= 0 && ::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            const auto before = orvessa::testing::resources_of();
            const std::string result = bound ? resolve_text("slow.test", limit) : "no name server";
            const auto after = orvessa::testing::resources_of();
            given_up.threads_added = after.threads > before.threads ? after.threads - before.threads : 0;
            given_up.children_left = after.children.size();
            if (bound) given_up.threads_left_once_answered = refuse_queries_until_threads_are(silent, before.threads);
            if (silent >= 0) ::close(silent);
            return result;
        },
        std::chrono::seconds(60));
    return given_up;
}

// Nothing of the abandoned look-up lives on: no thread still waiting in the resolver, no child.
// The posix flavour asks getaddrinfo on a thread of its own, which cannot be stopped: that thread
// is left waiting, and ends as soon as the resolver has its answer.
TEST(PrivateIpv4, AResolverThatDoesNotAnswerIsGivenUpAtTheLimit) {
    if (!orvessa::testing::can_make_net_namespaces()) GTEST_SKIP() << "needs root";
    const auto given_up = resolve_with_silent_name_server(300ms);
    EXPECT_EQ(given_up.outcome, "unresolved");
    EXPECT_EQ(given_up.threads_added, ORVESSA_PLATFORM_POSIX ? 1u : 0u);
    EXPECT_EQ(given_up.threads_left_once_answered, 0u);
    EXPECT_EQ(given_up.children_left, 0u);
}

}  // namespace
}  // namespace orvessa::support
