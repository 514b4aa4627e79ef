#include "discovery/discovery_client.hpp"
#include "discovery/probe_http.hpp"

#include "discovery/discovery_lan.hpp"
#include "fixtures/fake_http_server.hpp"
#include "support/http_client.hpp"

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <memory>

namespace orvessa::discovery {
namespace {

namespace asio = boost::asio;
using orvessa::testing::FakeHttpServer;
using orvessa::testing::RecordedRequest;
using orvessa::testing::Reply;
using testing::DiscoveryLan;

using testing::device;

// The client and the URL both live in this coroutine's frame until the get has ended, so the
// pending operation can refer to them while it is suspended.
asio::awaitable<std::optional<std::string>> fetch(std::string url) {
    auto http = client(co_await asio::this_coro::executor);
    auto fetching = get(http, url);
    co_return co_await std::move(fetching);
}

TEST(DiscoveryGet, GivesOnlyComplete2xxUtf8BodiesWithinTheLimit) {
    if (!orvessa::testing::can_make_net_namespaces()) GTEST_SKIP() << "needs network namespaces";
    DiscoveryLan lan({"192.168.77.10/24"});
    // Marks the boundary: a body of exactly this size is returned whole, and one more byte, the
    // added 'b', turns the result into nullopt, both with chunked framing and with the default
    // one.
    const std::string at_limit(max_discovery_body_bytes, 'a');
    struct Case {
        const char* name;
        Reply reply;
        std::optional<std::string> expected;
    } cases[] = {
        {"ok", Reply{.body = "caf\xC3\xA9"}, "caf\xC3\xA9"},
        {"no content", Reply{.status = 204}, ""},
        {"exactly the limit", Reply{.body = at_limit}, at_limit},
        {"chunked past the limit", Reply{.body = at_limit + "b", .framing = Reply::Framing::chunked}, std::nullopt},
        {"past the limit", Reply{.body = at_limit + "b"}, std::nullopt},
        {"redirect", Reply{.status = 302, .headers = {{"Location", "http://192.168.77.10:1/"}}}, std::nullopt},
        {"not found", Reply{.status = 404, .body = "<device-info/>"}, std::nullopt},
        {"not utf-8", Reply{.body = "caf\xE9"}, std::nullopt},
        {"never answers", Reply{.behaviour = Reply::Behaviour::never_answer}, std::nullopt},
        {"closes mid body", Reply{.body = "0123456789", .behaviour = Reply::Behaviour::close_mid_body}, std::nullopt},
    };
    // Every case gets a server of its own, destroyed at the end of the iteration, so the recorded
    // requests belong to that case alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Port 0 leaves the choice of a free port to the system; the URL and the expected Host
        // header take the real one from port().
        const auto server = lan.ns().inside([&] { return device("192.168.77.10", 0, c.reply); });
        const auto url = "http://192.168.77.10:" + std::to_string(server->port()) + "/query?x=1#frag";
        EXPECT_EQ(lan.run([&] { return fetch(url); }), c.expected);
        const auto requests = server->requests();
        // One request in every case, the failing ones included, shows that a failed fetch is not
        // repeated. This is an ASSERT because requests[0] is read next.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        // The query belongs to the request target, while the fragment stays on the client's side.
        EXPECT_EQ(requests[0].target, "/query?x=1");
        EXPECT_EQ(requests[0].header("host"), "192.168.77.10:" + std::to_string(server->port()));
    }
    // Nothing is sent for a URL that is not a plain http URL with an address.
    for (const char* url : {"http://printer.local/", "https://192.168.77.10/", "not a url", "http://192.168.77.10:99999/"}) {
        // A host name would need a lookup, https is another scheme, and 99999 is above 65535, the
        // highest port. The answer is nullopt, not an exception, which future.get() in run() would
        // rethrow into the test.
        EXPECT_EQ(lan.run([&] { return fetch(url); }), std::nullopt) << url;
    }
}

TEST(ProbeHttp, VendorEndpointsInTableOrder) {
    if (!orvessa::testing::can_make_net_namespaces()) GTEST_SKIP() << "needs network namespaces";
    DiscoveryLan lan({"192.168.77.20/24", "192.168.77.21/24", "192.168.77.22/24", "192.168.77.23/24",
                      "192.168.77.24/24", "192.168.77.25/24", "192.168.77.26/24", "192.168.77.27/24"});
    const std::string denon_info =
        "<Device_Info><BrandCode>0</BrandCode><FriendlyName>Cinema</FriendlyName></Device_Info>";
    const std::string yamaha_ok = R"({"response_code":0,"device_id":"00A0DE","model_name":"RX-A8A"})";
    const std::string yamaha_busy = R"({"response_code":3,"device_id":"00A0DE","model_name":"RX-A8A"})";
    const Reply missing{.status = 404};

    auto servers = lan.ns().inside([&] {
        std::vector<std::unique_ptr<FakeHttpServer>> s;
        s.push_back(device("192.168.77.20", 8080, {.body = denon_info}));                      // Denon on 8080
        s.push_back(device("192.168.77.20", 80, {.body = denon_info}));                        //   and on 80
        s.push_back(device("192.168.77.21", 8080, missing));                                   // Marantz on 80 only
        s.push_back(device("192.168.77.21", 80, {.body = "<Device_Info><BrandName>Marantz</BrandName><ModelName>SR8015</ModelName></Device_Info>"}));
        s.push_back(device("192.168.77.22", 80, {.body = yamaha_busy}));                       // Yamaha asked again
        s.push_back(device("192.168.77.22", 50000, {.body = yamaha_ok}));
        s.push_back(device("192.168.77.23", 8060, {.body = "<device-info><serial-number>YX1</serial-number><user-device-name>Den Roku</user-device-name></device-info>"}));
        s.push_back(device("192.168.77.24", 9529, {.body = R"({"status":200,"model":"Z9X Pro","deviceName":"Theatre"})"}));
        s.push_back(device("192.168.77.25", 11000, {.body = R"(<SyncStatus brand="Bluesound" name="Kitchen"/>)"}));
        s.push_back(device("192.168.77.26", 80, {.body = "<html><title>KALEIDESCAPE System</title></html>"}));
        s.push_back(device("192.168.77.27", 8060, {.body = "<device-info><friendly-device-name>No serial</friendly-device-name></device-info>"}));
        return s;
    });

    struct Case {
        const char* host;
        const char* source;
        std::optional<DiscoveryResult> expected;
    } cases[] = {
        {"192.168.77.20", "DENON", DiscoveryResult{"192.168.77.20", "8080", "Cinema", "DENON"}},
        {"192.168.77.21", "DENON", DiscoveryResult{"192.168.77.21", "80", "SR8015", "DENON"}},
        {"192.168.77.22", "YAMAHA", DiscoveryResult{"192.168.77.22", "50000", "RX-A8A", "YAMAHA"}},
        {"192.168.77.23", "ROKU", DiscoveryResult{"192.168.77.23", "8060", "Den Roku", "ROKU"}},
        {"192.168.77.24", "ZIDOO", DiscoveryResult{"192.168.77.24", "9529", "Theatre", "ZIDOO"}},
        {"192.168.77.25", "BLUE-OS", DiscoveryResult{"192.168.77.25", "11000", "Kitchen", "BLUE-OS"}},
        {"192.168.77.26", "KALEIDESCAPE", DiscoveryResult{"192.168.77.26", "80", "Kaleidescape", "KALEIDESCAPE"}},
        {"192.168.77.27", "ROKU", std::nullopt},
        {"192.168.77.23", "DENON", std::nullopt},  // nothing on the Denon ports of that host
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + c.source);
        const auto source = parse_source(c.source);
        ASSERT_TRUE(source);
        const auto result = lan.run([&]() -> asio::awaitable<std::optional<DiscoveryResult>> {
            auto http = client(co_await asio::this_coro::executor);
            auto probing = probe_http(http, c.host, *source);
            co_return co_await std::move(probing);
        });
        EXPECT_EQ(result, c.expected);
    }
    // The Denon that answers on 8080 is not asked on 80; the paths are the vendors' own.
    EXPECT_TRUE(servers[1]->requests().empty());
    EXPECT_EQ(servers[3]->requests().at(0).target, "/goform/Deviceinfo.xml");
    EXPECT_EQ(servers[5]->requests().at(0).target, "/YamahaExtendedControl/v1/system/getDeviceInfo");
    EXPECT_EQ(servers[6]->requests().at(0).target, "/query/device-info");
    EXPECT_EQ(servers[7]->requests().at(0).target, "/ZidooControlCenter/getModel");
    EXPECT_EQ(servers[8]->requests().at(0).target, "/SyncStatus");
    EXPECT_EQ(servers[9]->requests().at(0).target, "/");
}

}  // namespace
}  // namespace orvessa::discovery
