/*
 * Checks how SSDP answers are filtered and collected, first by feeding texts straight to
 * SsdpAnswers::take, then by running listen_ssdp against a scripted responder in a test network.
 * An answer can give a direct result, a description URL, or both; the two are kept apart, with a
 * limit for each. The network tests are skipped where namespaces cannot be made. They create the
 * responder before listening starts and read its log of searches after listening ends.
 */
#include "discovery/ssdp_search.hpp"

#include "discovery/discovery_lan.hpp"

#include <gtest/gtest.h>

namespace orvessa::discovery {
namespace {

using testing::DiscoveryLan;
using testing::FakeSsdpResponder;

// Each header passed in has to end with CR LF; the one added here makes the blank line that closes
// the header block.
std::string cacheable_answer(const std::string& headers) { return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\n" + headers + "\r\n"; }

TEST(SsdpAnswers, KeepsSelectedSourcesAndBoundsWhatItHolds) {
    const NormalizedDiscoveryRequest all{"ALL", "192.168.77", 1, 254};
    const NormalizedDiscoveryRequest symcon_only{"SYMCON", "192.168.77", 1, 254};
    SsdpAnswers answers;
    SsdpAnswers symcon;
    // 254 senders with two URLs each offer 254 direct results and 508 distinct URLs, and the sizes
    // checked below must stop at the limits. symcon gets the same text with only SYMCON requested,
    // so it keeps URLs but no direct result.
    for (unsigned host = 1; host <= 254; ++host) {
        const auto ip = "192.168.77." + std::to_string(host);
        const support::Ipv4Address sender{192, 168, 77, static_cast<unsigned char>(host)};
        // Each sender offers two description URLs and identifies as a Harmony hub.
        const auto text = cacheable_answer("USN: urn:myharmony-com:device:harmony:1\r\nLOCATION: http://" + ip + "/a.xml\r\n" +
                                 "LOCATION: http://" + ip + ":8080/b.xml\r\n");
        answers.take(text, sender, all);
        answers.take(text, sender, all);
        symcon.take(text, sender, symcon_only);
    }
    EXPECT_EQ(answers.direct.size(), SsdpAnswers::max_direct);
    EXPECT_EQ(answers.locations.size(), SsdpAnswers::max_locations);
    // The map is filled in arrival order and read back in URL order.
    EXPECT_EQ(answers.locations.begin()->first, "http://192.168.77.1/a.xml");
    EXPECT_EQ(answers.locations.begin()->second, "192.168.77.1");
    EXPECT_TRUE(symcon.direct.empty());
    EXPECT_EQ(symcon.locations.size(), SsdpAnswers::max_locations);  // descriptions are still fetched
}

TEST(SsdpSearch, SendsTheSearchAndKeepsOnlyAnswersItMayTrust) {
    if (!orvessa::testing::can_make_net_namespaces()) GTEST_SKIP() << "needs network namespaces";
    DiscoveryLan lan({"192.168.77.10/24", "192.168.77.20/24", "192.168.77.21/24", "192.168.77.60/24",
                      "192.168.78.20/24"});
    const std::vector<testing::SsdpReply> replies{
        // Symcon, and its description named twice (once per service).
        {"192.168.77.20", cacheable_answer("SERVER: IP-Symcon/7.0\r\nLOCATION: http://192.168.77.20:3777/desc.xml\r\n")},
        {"192.168.77.20", cacheable_answer("ST: upnp:rootdevice\r\nLOCATION: http://192.168.77.20:3777/desc.xml\r\n")},
        // Points at another host, uses a host name, carries credentials, uses https.
        {"192.168.77.21", cacheable_answer("LOCATION: http://192.168.77.20/other.xml\r\n")},
        {"192.168.77.21", cacheable_answer("LOCATION: http://tv.local/desc.xml\r\n")},
        {"192.168.77.21", cacheable_answer("LOCATION: http://u:p@192.168.77.21/desc.xml\r\n")},
        {"192.168.77.21", cacheable_answer("SERVER: IP-Symcon\r\nLOCATION: https://192.168.77.21:3778/\r\n")},
        {"192.168.77.21", cacheable_answer("LOCATION: http://192.168.77.21:49152/rootDesc.xml\r\n")},
        // Outside the requested hosts, and outside the prefix.
        {"192.168.77.60", cacheable_answer("SERVER: IP-Symcon\r\nLOCATION: http://192.168.77.60/desc.xml\r\n")},
        {"192.168.78.20", cacheable_answer("SERVER: IP-Symcon\r\nLOCATION: http://192.168.78.20/desc.xml\r\n")},
    };
    const NormalizedDiscoveryRequest request{"ALL", "192.168.77", 1, 50};
    auto [answers, searches] = lan.run([&] {
        // The lambda captures nothing, since it is destroyed when this return is done and the
        // coroutine may run after that. The request and the plan live on as parameters in the
        // coroutine's frame.
        return [](NormalizedDiscoveryRequest r, std::vector<testing::SsdpReply> plan) -> boost::asio::awaitable<
                                                                                          std::pair<SsdpAnswers, std::vector<std::string>>> {
            FakeSsdpResponder responder(std::move(plan));
            auto listening = listen_ssdp(r);
            auto heard = co_await std::move(listening);
            co_return std::pair{std::move(heard), responder.searches()};
        }(request, replies);
    });

    // The search goes out twice, the same datagram each time; the answers to both are merged.
    ASSERT_EQ(searches.size(), ssdp_searches);
    EXPECT_EQ(ssdp_searches, 2u);
    for (const auto& search : searches) {
        // Compared with the function's message and then with the literal bytes, so a change inside
        // the function is noticed as well.
        EXPECT_EQ(search, ssdp_search_message());
        EXPECT_EQ(search,
                  "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\nST: ssdp:all\r\n\r\n");
    }

    const std::vector<DiscoveryResult> direct{{"192.168.77.20", "3777", "IP-Symcon", "SYMCON"},
                                              {"192.168.77.21", "3778", "IP-Symcon", "SYMCON"}};
    EXPECT_EQ(answers.direct, direct);
    // Keyed by URL, so desc.xml is one entry however often it is named.
    const std::map<std::string, std::string> locations{
        {"http://192.168.77.20:3777/desc.xml", "192.168.77.20"},
        {"http://192.168.77.21:49152/rootDesc.xml", "192.168.77.21"},
    };
    EXPECT_EQ(answers.locations, locations);
}

// A device whose answer to the first search is lost on the way (or that never heard it) is
// still found: it answers the second search, sent within the same window.
TEST(SsdpSearch, FindsADeviceThatMissedTheFirstSearch) {
    if (!orvessa::testing::can_make_net_namespaces()) GTEST_SKIP() << "needs network namespaces";
    DiscoveryLan lan({"192.168.77.20/24"});
    const std::vector<testing::SsdpReply> replies{
        {"192.168.77.20", cacheable_answer("SERVER: IP-Symcon/7.0\r\nLOCATION: http://192.168.77.20:3777/desc.xml\r\n")}};
    const NormalizedDiscoveryRequest request{"ALL", "192.168.77", 1, 254};
    auto [answers, searches] = lan.run([&] {
        return [](NormalizedDiscoveryRequest r, std::vector<testing::SsdpReply> plan) -> boost::asio::awaitable<
                                                                                          std::pair<SsdpAnswers, std::vector<std::string>>> {
            FakeSsdpResponder responder(std::move(plan), 1);
            auto listening = listen_ssdp(r);
            auto heard = co_await std::move(listening);
            co_return std::pair{std::move(heard), responder.searches()};
        }(request, replies);
    });
    // The search that got no answer is counted too; the answered one is enough for both the result
    // and the URL.
    EXPECT_EQ(searches.size(), 2u);
    EXPECT_EQ(answers.direct, (std::vector<DiscoveryResult>{{"192.168.77.20", "3777", "IP-Symcon", "SYMCON"}}));
    EXPECT_EQ(answers.locations, (std::map<std::string, std::string>{{"http://192.168.77.20:3777/desc.xml", "192.168.77.20"}}));
}

}  // namespace
}  // namespace orvessa::discovery
