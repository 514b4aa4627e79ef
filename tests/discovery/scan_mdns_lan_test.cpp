/*
 * Scans a test LAN on which a separate Python process publishes services and compares what
 * scan_mdns reports with the published list. The suite sets up one namespace, one publisher and
 * one querier slot and shares them among its tests. publisher_argument() turns the list into JSON
 * for the process; scan() runs one request inside the namespace and returns the results as a set.
 */
#include "discovery/multicast_dns_querier.hpp"
#include "discovery/multicast_lan.hpp"
#include "discovery/scan_mdns.hpp"
#include "fixtures/bridge_process.hpp"
#include "fixtures/net_namespace.hpp"
#include "fixtures/run_coroutine.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace orvessa::discovery {
namespace {

using orvessa::testing::BridgeProcess;
using orvessa::testing::NetNamespace;

// txt is a JSON object so that a key can also go without a value, as note does with nullptr.
struct Published {
    std::string type;
    std::string instance;
    int port;
    std::vector<std::string> addresses;
    boost::json::object txt;
};

// What a real responder (python3-zeroconf) publishes on the namespace's LAN 192.168.77.0/24.
const std::vector<Published>& published() {
    // Several entries are there to be left out: Laptop and openccu hcu because of their model,
    // Printer as an unknown kind, Node because of its 192.168.78 address. RX-A8A at host 200
    // appears only when the range reaches that far. The empty fn of the Roku makes its instance
    // name the display name.
    static const std::vector<Published> services{
        {"_roku._tcp.local.", "Mr. Smith's Roku", 8060, {"192.168.77.21"}, {{"fn", ""}}},
        {"_airplay._tcp.local.", "Living Room", 7000, {"192.168.77.22", "192.168.77.23"}, {{"model", "AppleTV6,2"}}},
        {"_airplay._tcp.local.", "Laptop", 7000, {"192.168.77.24"}, {{"model", "MacBookPro18,1"}}},
        {"_androidtvremote2._tcp.local.", "Shield", 6466, {"192.168.77.28"}, {}},
        {"_http._tcp.local.", "KC868-AG 1F2E", 80, {"192.168.77.25"},
         {{"mf", "KinCony"}, {"model", "KC868-AG"}, {"fn", "Hall IR"}}},
        {"_http._tcp.local.", "RaspberryMatic", 80, {"192.168.77.26"}, {}},
        {"_http._tcp.local.", "openccu hcu", 80, {"192.168.77.27"}, {{"model", "HmIP-HCU1"}}},
        {"_http._tcp.local.", "Printer", 80, {"192.168.77.29"}, {{"note", nullptr}}},
        {"_bluos._tcp.local.", "Node", 11000, {"192.168.78.5"}, {}},
        {"_musiccast._tcp.local.", "RX-A8A", 80, {"192.168.77.200"}, {}},
    };
    return services;
}

std::string publisher_argument() {
    boost::json::array list;
    // Numbering gives each service a host name of its own, starting with device-1.local., so that
    // addresses of different services do not end up under one host.
    int host = 0;
    for (const auto& s : published()) {
        boost::json::array addresses(s.addresses.begin(), s.addresses.end());
        list.push_back({{"type", s.type},
                        {"instance", s.instance},
                        {"host", "device-" + std::to_string(++host) + ".local."},
                        {"port", s.port},
                        {"addresses", addresses},
                        {"txt", s.txt}});
    }
    return boost::json::serialize(list);
}

// One namespace for the suite: the publisher is started and has registered everything before
// the querier binds 5353, so the querier has to share the port with a responder already on it.
class ScanMdnsOnLan : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Leaves ns_ null, which SetUp() takes as the sign to skip the test.
        if (!orvessa::testing::can_make_net_namespaces()) return;
        ns_ = new NetNamespace;
        for (const char* address : {"192.168.77.20/24", "192.168.78.20/24"}) ns_->add_address(address);
        orvessa::testing::enable_loopback_multicast(*ns_);
        publisher_ = new BridgeProcess(
            *ns_, {{"-u", ORVESSA_SOURCE_DIR "/tests/fixtures/mdns_publisher.py", "192.168.77.20", publisher_argument()},
                   {"PYTHONDONTWRITEBYTECODE=1"},
                   "/usr/bin/python3"});
        // The outcome is only stored here; SetUp() asserts it and shows the publisher's error
        // output.
        ready_ = publisher_->wait_for_output("READY", std::chrono::seconds(30));
        // The slot calls this function when it needs a querier, so the function enters the
        // namespace itself to open the sockets there.
        slot_ = new MdnsQuerierSlot([ns = ns_] { return ns->inside([] { return start_multicast_dns_querier(); }); });
    }
    static void TearDownTestSuite() {
        // Reverse order of creation: the slot's function and the process both use the namespace,
        // which therefore goes last. After an early return from the setup all three are null and
        // delete does nothing.
        delete slot_;
        delete publisher_;
        delete ns_;
    }
    void SetUp() override {
        if (ns_ == nullptr) GTEST_SKIP() << "needs root to make a network namespace";
        ASSERT_TRUE(ready_) << "publisher did not start: " << publisher_->err();
    }

    // A set, because the order in which answers arrive is not fixed and a service may be reported
    // more than once. Hosts above 100 are left out unless the test raises the limit.
    static std::set<std::tuple<std::string, std::string, std::string, std::string>> scan(std::string source,
                                                                                        std::uint16_t to = 100) {
        std::set<std::tuple<std::string, std::string, std::string, std::string>> found;
        const NormalizedDiscoveryRequest request{std::move(source), "192.168.77", 1, to};
        const auto results = ns_->inside(
            [&] { return orvessa::testing::run_coroutine([&] { return scan_mdns(request, *slot_); }); });
        for (const auto& r : results) {
            found.emplace(r.ip, r.port, r.name, r.source);
        }
        return found;
    }

    static inline NetNamespace* ns_ = nullptr;
    static inline BridgeProcess* publisher_ = nullptr;
    static inline MdnsQuerierSlot* slot_ = nullptr;
    static inline bool ready_ = false;
};

using Found = std::set<std::tuple<std::string, std::string, std::string, std::string>>;

TEST_F(ScanMdnsOnLan, FindsAndClassifiesEveryKindOfDevice) {
    // Living Room has two addresses and so gives two rows.
    EXPECT_EQ(scan("ALL"), (Found{{"192.168.77.21", "8060", "Mr. Smith's Roku", "ROKU"},
                                  {"192.168.77.22", "7000", "Living Room", "APPLE-TV"},
                                  {"192.168.77.23", "7000", "Living Room", "APPLE-TV"},
                                  {"192.168.77.25", "80", "Hall IR", "IR-EXTENDER"},
                                  {"192.168.77.26", "80", "RaspberryMatic", "HOMEMATIC-IP"},
                                  {"192.168.77.28", "6466", "Shield", "ANDROID-TV"}}));
}

TEST_F(ScanMdnsOnLan, OneSourceReportsOnlyItsOwnDevices) {
    // This scan and the next browse the same _http._tcp type; only the classification of the
    // instances keeps their results apart.
    EXPECT_EQ(scan("IR-EXTENDER"), (Found{{"192.168.77.25", "80", "Hall IR", "IR-EXTENDER"}}));
    EXPECT_EQ(scan("HOMEMATIC-IP"), (Found{{"192.168.77.26", "80", "RaspberryMatic", "HOMEMATIC-IP"}}));
    EXPECT_EQ(scan("YAMAHA", 254), (Found{{"192.168.77.200", "80", "RX-A8A", "YAMAHA"}}));
    EXPECT_EQ(scan("DENON"), Found{});
}

}  // namespace
}  // namespace orvessa::discovery
