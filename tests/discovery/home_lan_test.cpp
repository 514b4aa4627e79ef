// Discovery on a LAN built as a home network is (HomeLan): most addresses are absent and answer
// no ARP, three hosts refuse every connection, two drop every TCP packet, and the devices sit
// among the absent addresses. The runs find exactly the devices, and the hosts that are absent
// are never worth a connection.
#include "discovery/deduplicate.hpp"
#include "discovery/discovery_lan.hpp"
#include "discovery/discovery_run.hpp"
#include "discovery/home_lan.hpp"
#include "discovery/host_presence.hpp"
#include "discovery/scan_status.hpp"
#include "discovery/tv_discovery.hpp"
#include "fixtures/fake_http_server.hpp"

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <future>
#include <iostream>
#include <memory>
#include <set>

namespace orvessa::discovery {
namespace {

using namespace std::chrono_literals;
using orvessa::testing::FakeHttpServer;
using testing::adb_header;
using testing::device;
using testing::FakeAdbEndpoint;
using testing::home_address;
using testing::HomeLan;

const std::vector<int> refusing{5, 100, 250};
const std::vector<int> dropping{7, 140};
const std::vector<int> devices{13, 40, 60, 70, 80, 90, 150, 253, 254};

std::vector<int> live_hosts() {
    std::vector<int> live = refusing;
    live.insert(live.end(), dropping.begin(), dropping.end());
    live.insert(live.end(), devices.begin(), devices.end());
    return live;
}

const MdnsMethod no_mdns = [](NormalizedDiscoveryRequest) -> boost::asio::awaitable<std::vector<DiscoveryResult>> {
    co_return std::vector<DiscoveryResult>{};
};

// Every device that a run of every source must report, in the order of the answer.
const std::vector<DiscoveryResult> every_device{
    {"192.168.77.13", "80", "SR8015", "DENON"},  // nothing on 8080: found on its second port
    {"192.168.77.40", "8060", "Den Roku", "ROKU"},
    {"192.168.77.60", "9529", "Theatre", "ZIDOO"},
    {"192.168.77.70", "11000", "Kitchen", "BLUE-OS"},
    {"192.168.77.80", "80", "Kaleidescape", "KALEIDESCAPE"},
    {"192.168.77.90", "5555", "ADB device 192.168.77.90", "ADB-DEVICE"},
    {"192.168.77.150", "50000", "RX-A4A", "YAMAHA"},  // busy on port 80, asked again on 50000
    {"192.168.77.253", "5555", "ADB device 192.168.77.253", "ADB-DEVICE"},
    {"192.168.77.254", "8060", "Porch Roku", "ROKU"},
};

std::vector<DiscoveryResult> of_sources(std::initializer_list<std::string_view> sources) {
    std::vector<DiscoveryResult> kept;
    for (const auto& result : every_device) {
        if (std::ranges::find(sources, result.source) != sources.end()) kept.push_back(result);
    }
    return kept;
}

class HomeNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        if (!orvessa::testing::can_make_net_namespaces()) GTEST_SKIP() << "needs network namespaces";
        lan = std::make_unique<HomeLan>(live_hosts(), dropping);
        lan->lan_ns().inside([&] {
            const auto yamaha = "/YamahaExtendedControl/v1/system/getDeviceInfo";
            servers.push_back(device(home_address(13), 80,
                                     {.body = "<Device_Info><BrandName>Marantz</BrandName><ModelName>SR8015</ModelName></Device_Info>"}));
            servers.push_back(device(home_address(40), 8060,
                                     {.body = "<device-info><serial-number>YX2</serial-number><user-device-name>Den Roku</user-device-name></device-info>"}));
            servers.push_back(device(home_address(60), 9529, {.body = R"({"status":200,"model":"Z9X Pro","deviceName":"Theatre"})"}));
            servers.push_back(device(home_address(70), 11000, {.body = R"(<SyncStatus brand="Bluesound" name="Kitchen"/>)"}));
            servers.push_back(device(home_address(80), 80, {.body = "<html><title>KALEIDESCAPE System</title></html>"}));
            servers.push_back(std::make_unique<FakeHttpServer>(
                [yamaha](const orvessa::testing::RecordedRequest& request) {
                    // Not the device-info path: 404, as a real web server would answer.
                    if (request.target != yamaha) return orvessa::testing::Reply{.status = 404};
                    return orvessa::testing::Reply{.body = R"({"response_code":3,"device_id":"A","model_name":"RX-A4A"})"};
                },
                home_address(150), 80));
            servers.push_back(device(home_address(150), 50000, {.body = R"({"response_code":0,"device_id":"A","model_name":"RX-A4A"})"}));
            servers.push_back(device(home_address(254), 8060,
                                     {.body = "<device-info><serial-number>YX4</serial-number><friendly-device-name>Porch Roku</friendly-device-name></device-info>"}));
            adb.push_back(std::make_unique<FakeAdbEndpoint>(home_address(90), adb_header("CNXN", 0xB1A7B1BC)));
            adb.push_back(std::make_unique<FakeAdbEndpoint>(home_address(253), adb_header("AUTH", 0xB7ABAABE)));
        });
    }
    void TearDown() override {
        if (!lan) return;
        lan->lan_ns().inside([&] {
            servers.clear();
            adb.clear();
        });
    }

    // One run, bounded so that a hang fails instead of blocking the suite.
    std::vector<DiscoveryResult> run(NormalizedDiscoveryRequest request, std::span<const DiscoverySource> sources,
                                     bool tv_mode, ScanObserver* observer = nullptr) {
        auto running = std::async(std::launch::async, [&] {
            return lan->run([&] { return scan_sources(request, sources, tv_mode, no_mdns, observer); });
        });
        if (running.wait_for(120s) != std::future_status::ready) ADD_FAILURE() << "the run did not end";
        return running.get();
    }

    std::unique_ptr<HomeLan> lan;
    std::vector<std::unique_ptr<FakeHttpServer>> servers;
    std::vector<std::unique_ptr<FakeAdbEndpoint>> adb;
};

TEST_F(HomeNetwork, TheSweepProbesTheLiveHostsAndOnlyThem) {
    std::vector<std::string> hosts;
    for (int n = 1; n <= 254; ++n) hosts.push_back(home_address(n));
    const auto decided = lan->run([&] { return testing::swept_decisions(hosts); });
    ASSERT_EQ(decided.size(), hosts.size());
    std::set<int> probed;
    std::set<std::size_t> seen;
    for (const auto& decision : decided) {
        seen.insert(decision.host);
        if (decision.probe) probed.insert(static_cast<int>(decision.host) + 1);
    }
    EXPECT_EQ(seen.size(), hosts.size()) << "a host was decided twice";
    auto expected = live_hosts();
    expected.push_back(2);  // the computer itself: local, without a neighbour entry
    // Without a neighbour table (the posix flavour) nothing is known of any host: all are probed.
    if (ORVESSA_PLATFORM_POSIX) {
        expected.clear();
        for (int n = 1; n <= 254; ++n) expected.push_back(n);
    }
    EXPECT_EQ(probed, std::set<int>(expected.begin(), expected.end()));
    // The live hosts are decided first, the absent ones once they are known to be absent.
    const auto first_absent = std::ranges::find(decided, false, &HostPresence::Decision::probe);
    EXPECT_TRUE(std::all_of(first_absent, decided.end(), [](const auto& d) { return !d.probe; }));
}

TEST_F(HomeNetwork, RunsFindExactlyTheDevicesAmongTheAbsentAddresses) {
    if (!lan->drops()) std::cout << "  (nft missing: hosts 7 and 140 refuse instead of dropping)\n";
    const auto all = deduplicate(run({"ALL", "192.168.77", 1, 254}, discovery_sources, false));
    EXPECT_EQ(all, every_device);
    const auto roku = deduplicate(run({"ROKU", "192.168.77", 1, 254}, discovery_sources, false));
    EXPECT_EQ(roku, of_sources({"ROKU"}));
}

TEST_F(HomeNetwork, TvScanCountsEveryHostProbeAndTheTvsFound) {
    ScanStatus status(tv_sources);
    constexpr std::array<DiscoverySource, 2> tv_probe_sources{DiscoverySource::roku, DiscoverySource::adb_device};
    auto found = deduplicate(run({"ALL", "192.168.77", 1, 254}, tv_probe_sources, true, &status));
    std::erase_if(found, [](const DiscoveryResult& r) { return std::ranges::find(tv_sources, r.source, wire_name) == tv_sources.end(); });
    EXPECT_EQ(found, of_sources({"ROKU", "ADB-DEVICE"}));
    const auto end = status.snapshot();
    EXPECT_EQ(end.host_probes, 508u);
    EXPECT_EQ(end.probed, 508u);  // the absent hosts count as probed once known to be absent
    EXPECT_EQ(end.found, 4u);
    EXPECT_EQ(status_text(end), "Scanning 192.168.77.1-254: done; 508/508 host probes; 4 found");
}

}  // namespace
}  // namespace orvessa::discovery
