#include "discovery/tv_discovery.hpp"

#include "discovery/discovery_lan.hpp"
#include "fixtures/bridge_process.hpp"
#include "fixtures/fake_http_server.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sys/wait.h>

namespace orvessa::discovery {
namespace {

using orvessa::testing::BridgeProcess;
using orvessa::testing::FakeHttpServer;
using orvessa::testing::NetNamespace;
using orvessa::testing::RecordedRequest;
using orvessa::testing::Reply;
using testing::adb_header;
using testing::DiscoveryLan;
using testing::FakeAdbEndpoint;
using testing::FakeSsdpResponder;
using testing::SsdpReply;

TEST(QuotedMessage, EscapesLikeADebugString) {
    EXPECT_EQ(quoted_message("No active IPv4 LAN"), "\"No active IPv4 LAN\"");
    EXPECT_EQ(quoted_message("a\"b\\c\nd\te\x01"), "\"a\\\"b\\\\c\\nd\\te\\u{1}\"");
}

// The route the system would use towards the outside, so that the LAN address is learnt. The
// route is only consulted: connecting a UDP socket sends nothing.
void route_outside_via(const NetNamespace& ns, const std::string& source) {
    const auto command = "ip -n " + ns.name() + " route add 192.0.2.0/24 dev lo src " + source + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

struct Exit {
    int status = -1;
    std::string out;
    std::string err;
};

Exit run_tv_mode(const NetNamespace& ns, std::vector<std::string> args = {"--discover-tvs"}) {
    BridgeProcess::Options options;
    options.args = std::move(args);
    BridgeProcess bridge(ns, std::move(options));
    const auto status = bridge.wait_exit(std::chrono::minutes(3));
    if (!status || !WIFEXITED(*status)) return {};
    return {WEXITSTATUS(*status), bridge.out(), bridge.err()};
}

TEST(TvDiscoveryMode, RefusesWithoutAPrivateLan) {
    if (!orvessa::testing::can_make_net_namespaces()) GTEST_SKIP() << "needs network namespaces";
    const std::string no_lan = "Error: \"No active IPv4 LAN\"\n";
    const std::string not_private = "Error: \"TV discovery needs a private home network\"\n";
    struct Case {
        const char* address;  // none: loopback only
        std::string err;
    } cases[] = {
        {nullptr, no_lan},
        {"169.254.10.20/16", no_lan},
        {"100.64.0.5/24", not_private},
        {"172.15.1.5/24", not_private},
        {"172.32.1.5/24", not_private},
        {"203.0.113.9/24", not_private},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address ? c.address : "loopback only");
        NetNamespace ns;
        if (c.address) {
            ns.add_address(c.address);
            std::string source = c.address;
            route_outside_via(ns, source.substr(0, source.find('/')));
        }
        const auto exit = run_tv_mode(ns);
        EXPECT_EQ(exit.status, 1);
        EXPECT_EQ(exit.err, c.err);
        EXPECT_EQ(exit.out, "");
    }
}

TEST(TvDiscoveryMode, PrintsTheTvPlatformsOfTheLanAsOneLine) {
    if (!orvessa::testing::can_make_net_namespaces()) GTEST_SKIP() << "needs network namespaces";
    DiscoveryLan lan({"192.168.77.10/24", "192.168.77.23/24", "192.168.77.30/24", "192.168.77.31/24",
                      "192.168.77.40/24", "192.168.77.41/24", "192.168.77.9/24"});
    route_outside_via(lan.ns(), "192.168.77.10");
    const auto description = [](const std::string& fields) {
        return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>" + fields +
               "</device></root>";
    };
    const auto answer = [](const std::string& location, const std::string& extra = "") {
        return "HTTP/1.1 200 OK\r\n" + extra + "LOCATION: " + location + "\r\n\r\n";
    };
    const auto serve = [](const std::string& address, unsigned short port, std::string body) {
        return std::make_unique<FakeHttpServer>([body](const RecordedRequest&) { return Reply{.body = body}; }, address,
                                                port);
    };
    const auto exit = lan.ns().inside([&] {
        std::vector<std::unique_ptr<FakeHttpServer>> servers;
        // A Roku seen by mDNS, SSDP and the probe, a Samsung TV, a Denon and a Symcon (not TVs).
        servers.push_back(serve("192.168.77.23", 8060,
                                "<device-info><serial-number>YX1</serial-number><friendly-device-name>Probe Roku</friendly-device-name></device-info>"));
        servers.push_back(serve("192.168.77.23", 9080, description("<friendlyName>Den Roku</friendlyName><manufacturer>Roku, Inc.</manufacturer><modelName>Ultra</modelName>")));
        servers.push_back(serve("192.168.77.31", 7676, description("<friendlyName>[TV] Lounge</friendlyName><manufacturer>Samsung Electronics</manufacturer><modelName>QE65 TV</modelName>")));
        servers.push_back(serve("192.168.77.30", 49152, description("<manufacturer>Denon</manufacturer><modelName>AVR</modelName>")));
        FakeSsdpResponder responder({
            {"192.168.77.23", answer("http://192.168.77.23:9080/")},
            {"192.168.77.31", answer("http://192.168.77.31:7676/dmr")},
            {"192.168.77.30", answer("http://192.168.77.30:49152/desc.xml")},
            {"192.168.77.10", answer("http://192.168.77.10:3777/", "SERVER: IP-Symcon\r\n")},
        });
        FakeAdbEndpoint adb("192.168.77.40", adb_header("AUTH", 0xB7ABAABE));
        // An Android TV with network debugging on, and mDNS names for it, the Roku and an Apple TV.
        FakeAdbEndpoint android_tv("192.168.77.41", adb_header("CNXN", 0xB1A7B1BC));
        const std::string services = R"([
            {"type":"_roku._tcp.local.","instance":"Roku by mDNS","host":"roku.local.","port":8060,
             "addresses":["192.168.77.23"],"txt":{}},
            {"type":"_androidtvremote2._tcp.local.","instance":"Shield","host":"shield.local.","port":6466,
             "addresses":["192.168.77.41"],"txt":{}},
            {"type":"_mediaremotetv._tcp.local.","instance":"Apple TV","host":"atv.local.","port":49152,
             "addresses":["192.168.77.9"],"txt":{}}])";
        BridgeProcess::Options publisher;
        publisher.binary = "/usr/bin/python3";
        publisher.args = {"-u", ORVESSA_SOURCE_DIR "/tests/fixtures/mdns_publisher.py", "192.168.77.10", services};
        publisher.env = {"PYTHONDONTWRITEBYTECODE=1"};
        BridgeProcess responder_mdns(lan.ns(), std::move(publisher));
        if (!responder_mdns.wait_for_output("READY", std::chrono::seconds(30))) return Exit{};
        return run_tv_mode(lan.ns(), {"--discover-tvs", "further", "arguments"});
    });
    EXPECT_EQ(exit.status, 0) << exit.err;
    EXPECT_EQ(exit.err, "");
    EXPECT_EQ(exit.out,
              R"([{"ip":"192.168.77.23","port":"8060","name":"Roku by mDNS","source":"ROKU"},)"
              R"({"ip":"192.168.77.31","port":"80","name":"[TV] Lounge","source":"SAMSUNG-TV"},)"
              R"({"ip":"192.168.77.40","port":"5555","name":"ADB device 192.168.77.40","source":"ADB-DEVICE"},)"
              R"({"ip":"192.168.77.41","port":"5555","name":"ADB device 192.168.77.41","source":"ADB-DEVICE"},)"
              R"({"ip":"192.168.77.41","port":"6466","name":"Shield","source":"ANDROID-TV"}])"
              "\n");
}

}  // namespace
}  // namespace orvessa::discovery
