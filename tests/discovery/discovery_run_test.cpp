#include "discovery/deduplicate.hpp"
#include "discovery/discovery_run.hpp"
#include "discovery/scan_source.hpp"
#include "discovery/scan_ssdp.hpp"

#include "discovery/discovery_lan.hpp"
#include "fixtures/fake_http_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>

namespace orvessa::discovery {
namespace {

namespace asio = boost::asio;
using orvessa::testing::FakeHttpServer;
using orvessa::testing::RecordedRequest;
using orvessa::testing::Reply;
using testing::adb_header;
using testing::DiscoveryLan;
using testing::FakeAdbEndpoint;
using testing::FakeSsdpResponder;
using testing::SsdpReply;

using testing::device;

// Wraps only the fields a test passes in, so a device can leave out its friendlyName or any other
// element.
std::string bare_description(const std::string& device_fields) {
    return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>" + device_fields +
           "</device></root>";
}

// `extra` is placed directly before LOCATION, so it must be empty or consist of whole header lines
// ending in \r\n. The last \r\n\r\n closes the header block.
std::string ssdp_answer(const std::string& location, const std::string& extra = "") {
    return "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\n" + extra + "LOCATION: " + location + "\r\n\r\n";
}

// The serial number is what makes the probe accept this as a Roku. The name differs from those
// given over SSDP and mDNS to mark results of the probe.
const std::string roku_info =
    "<device-info><serial-number>YX1</serial-number><friendly-device-name>Probe Roku</friendly-device-name></device-info>";

TEST(ScanSource, AdbProbesEveryHostAndGivesUpOnSilentOnes) {
    if (!orvessa::testing::can_make_net_namespaces()) GTEST_SKIP() << "needs network namespaces";
    DiscoveryLan lan({"192.168.77.1/24", "192.168.77.2/24", "192.168.77.13/24", "192.168.77.14/24"});
    const auto results = lan.ns().inside([&] {
        FakeAdbEndpoint first("192.168.77.1", adb_header("CNXN", 0xB1A7B1BC));
        FakeAdbEndpoint silent("192.168.77.2", "", FakeAdbEndpoint::Mode::silent);
        // Host 13 is decided after the silent host 2 and probed beside it.
        FakeAdbEndpoint second_batch("192.168.77.13", adb_header("AUTH", 0xB7ABAABE));
        std::vector<std::string> hosts;
        for (int n = 1; n <= 14; ++n) hosts.push_back("192.168.77." + std::to_string(n));
        return lan.run([&] { return scan_source(DiscoverySource::adb_device, hosts); });
    });
    const std::vector<DiscoveryResult> expected{
        {"192.168.77.1", "5555", "ADB device 192.168.77.1", "ADB-DEVICE"},
        {"192.168.77.13", "5555", "ADB device 192.168.77.13", "ADB-DEVICE"},
    };
    EXPECT_EQ(results, expected);
}

TEST(ScanSource, SourcesWithoutProbeFindNothingAndHttpSourcesUseTheirEndpoints) {
    if (!orvessa::testing::can_make_net_namespaces()) GTEST_SKIP() << "needs network namespaces";
    DiscoveryLan lan({"192.168.77.5/24", "192.168.77.6/24"});
    lan.ns().inside([&] {
        const auto roku = device("192.168.77.6", 8060, {.body = roku_info});
        const std::vector<std::string> hosts{"192.168.77.5", "192.168.77.6"};
        EXPECT_TRUE(lan.run([&] { return scan_source(DiscoverySource::trinnov, hosts); }).empty());
        EXPECT_TRUE(lan.run([&] { return scan_source(DiscoverySource::apple_tv, hosts); }).empty());
        EXPECT_TRUE(roku->requests().empty());
        const std::vector<DiscoveryResult> expected{{"192.168.77.6", "8060", "Probe Roku", "ROKU"}};
        EXPECT_EQ(lan.run([&] { return scan_source(DiscoverySource::roku, hosts); }), expected);
    });
}

TEST(ScanSource, HostsThatAcceptButNeverAnswerAreGivenUp) {
    if (!orvessa::testing::can_make_net_namespaces()) GTEST_SKIP() << "needs network namespaces";
    std::vector<std::string> addresses;
    std::vector<std::string> hosts;
    for (int n = 1; n <= 13; ++n) {
        hosts.push_back("192.168.77." + std::to_string(n));
        addresses.push_back(hosts.back() + "/24");
    }
    DiscoveryLan lan(addresses);
    auto finished = std::async(std::launch::async, [&] {
        return lan.ns().inside([&] {
            std::vector<std::unique_ptr<FakeHttpServer>> mute;
            std::vector<std::unique_ptr<FakeAdbEndpoint>> silent;
            for (const auto& host : hosts) {
                mute.push_back(device(host, 8060, {.behaviour = Reply::Behaviour::never_answer}));
                silent.push_back(std::make_unique<FakeAdbEndpoint>(host, "", FakeAdbEndpoint::Mode::silent));
            }
            auto roku = lan.run([&] { return scan_source(DiscoverySource::roku, hosts); });
            auto adb = lan.run([&] { return scan_source(DiscoverySource::adb_device, hosts); });
            return roku.empty() && adb.empty();
        });
    });
    // At most 1.5 s per host and row, all hosts at once; the bound only turns a hang into a failure.
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(finished.get());
}

// A small LAN with devices that answer every method: a Denon whose description has no
// friendly name, a Samsung TV, a broken description, and a Roku named three ways.
class DescribedLan : public ::testing::Test {
protected:
    // A skip here prevents the test body from running, but TearDown() is still called, with lan
    // left null.
    void SetUp() override {
        if (!orvessa::testing::can_make_net_namespaces()) GTEST_SKIP() << "needs network namespaces";
        // Host 10 gets an address but no HTTP server; it is recognised from the SERVER header of
        // its SSDP answer alone.
        lan = std::make_unique<DiscoveryLan>(std::vector<std::string>{
            "192.168.77.10/24", "192.168.77.23/24", "192.168.77.30/24", "192.168.77.31/24", "192.168.77.32/24",
            "192.168.77.9/24"});
        // Tests refer to the servers by index: 0 is the Denon description, 1 the Samsung, 2 the
        // broken one. Insert new servers after these.
        lan->ns().inside([&] {
            servers.push_back(device("192.168.77.30", 49152,
                                     {.body = bare_description("<manufacturer>Denon</manufacturer><modelName>AVR-X3800H</modelName>")}));
            servers.push_back(device("192.168.77.31", 7676,
                                     {.body = bare_description("<friendlyName>[TV] Lounge</friendlyName><manufacturer>Samsung Electronics</manufacturer><modelName>UE55 TV</modelName>")}));
            servers.push_back(device("192.168.77.32", 80, {.status = 500}));
            // The Roku has two servers: 8060 answers the probe and 9080 holds the description that
            // SSDP points to.
            servers.push_back(device("192.168.77.23", 8060, {.body = roku_info}));
            servers.push_back(device("192.168.77.23", 9080,
                                     {.body = bare_description("<friendlyName>SSDP Roku</friendlyName><manufacturer>Roku</manufacturer><modelName>Ultra</modelName>")}));
            // No SSDP answer mentions host 9, so only the Denon probe can find it.
            servers.push_back(device("192.168.77.9", 80,
                                     {.body = "<Device_Info><BrandCode>1</BrandCode><ModelName>SR6015</ModelName></Device_Info>"}));
            // Created last, so the servers are listening before an answer can point to them. The
            // first two answers name the same location and differ in their headers, which tests
            // that a description is fetched once.
            responder = std::make_unique<FakeSsdpResponder>(std::vector<SsdpReply>{
                {"192.168.77.30", ssdp_answer("http://192.168.77.30:49152/desc.xml")},
                {"192.168.77.30", ssdp_answer("http://192.168.77.30:49152/desc.xml", "USN: uuid:1::urn:schemas-upnp-org:service:AVTransport:1\r\n")},
                {"192.168.77.31", ssdp_answer("http://192.168.77.31:7676/dmr")},
                {"192.168.77.32", ssdp_answer("http://192.168.77.32/broken.xml")},
                {"192.168.77.23", ssdp_answer("http://192.168.77.23:9080/")},
                {"192.168.77.10", ssdp_answer("http://192.168.77.10:3777/", "SERVER: IP-Symcon 7.1\r\n")},
            });
        });
    }
    void TearDown() override {
        // lan is null when SetUp() skipped, and then there is nothing to take down.
        if (!lan) return;
        lan->ns().inside([&] {
            // The responder stops first, so it no longer advertises servers that are being
            // destroyed.
            responder.reset();
            servers.clear();
        });
    }

    std::vector<DiscoveryResult> ssdp(NormalizedDiscoveryRequest request, bool tv_mode) {
        return lan->ns().inside([&] { return lan->run([&] { return scan_ssdp(request, tv_mode); }); });
    }

    // Declared first and therefore destroyed last, after the fakes whose sockets live in its
    // namespace.
    std::unique_ptr<DiscoveryLan> lan;
    std::vector<std::unique_ptr<FakeHttpServer>> servers;
    std::unique_ptr<FakeSsdpResponder> responder;
};

TEST_F(DescribedLan, SsdpReportsHeaderIdentitiesThenDescribedDevices) {
    auto results = ssdp({"ALL", "192.168.77", 1, 254}, false);
    // An ASSERT, because results[0] and the erase below need at least one element.
    ASSERT_FALSE(results.empty());
    // Header identities come first; descriptions follow in the order their fetches finish.
    EXPECT_EQ(results[0], (DiscoveryResult{"192.168.77.10", "3777", "IP-Symcon", "SYMCON"}));
    // With the header identity gone, the rest can be compared as a set of described devices.
    results.erase(results.begin());
    // deduplicate() also sorts by address, which removes the dependence on fetch order. The ports
    // are those of the source, not of the description: the Roku's was served on 9080 and is
    // reported as 8060, the Denon's on 49152 as 80. The Samsung is absent because tv_mode is off.
    const std::vector<DiscoveryResult> described{
        {"192.168.77.23", "8060", "SSDP Roku", "ROKU"},
        {"192.168.77.30", "80", "AVR-X3800H", "DENON"},
    };
    EXPECT_EQ(deduplicate(results), described);
    // The description named in two answers is fetched once.
    EXPECT_EQ(servers[0]->requests().size(), 1u);
    // The broken description answers 500 and is not asked for again.
    EXPECT_EQ(servers[2]->requests().size(), 1u);
}

TEST_F(DescribedLan, TvModeIdentifiesTvPlatformsFirst) {
    const auto results = deduplicate(ssdp({"ALL", "192.168.77", 1, 254}, true));
    // The same LAN as above with tv_mode on: the Samsung now appears as SAMSUNG-TV, with its name
    // unchanged and port 80 in place of the 7676 that served its description.
    const std::vector<DiscoveryResult> expected{
        {"192.168.77.10", "3777", "IP-Symcon", "SYMCON"},
        {"192.168.77.23", "8060", "SSDP Roku", "ROKU"},
        {"192.168.77.30", "80", "AVR-X3800H", "DENON"},
        {"192.168.77.31", "80", "[TV] Lounge", "SAMSUNG-TV"},
    };
    EXPECT_EQ(results, expected);
}

TEST_F(DescribedLan, SourceAndRangeFilterSsdpResults) {
    const std::vector<DiscoveryResult> symcon{{"192.168.77.10", "3777", "IP-Symcon", "SYMCON"}};
    // A device's source is known only once its description has been read, so the filter applies to
    // results and does not save any fetches.
    EXPECT_EQ(ssdp({"SYMCON", "192.168.77", 1, 254}, false), symcon);
    // Every description was still fetched.
    EXPECT_EQ(servers[0]->requests().size(), 1u);
    EXPECT_EQ(servers[1]->requests().size(), 1u);
    // The request counts are checked before this second search, which fetches the descriptions
    // again. Host 30 sits on the upper end of 25 to 30 and is still included.
    const std::vector<DiscoveryResult> denon{{"192.168.77.30", "80", "AVR-X3800H", "DENON"}};
    EXPECT_EQ(ssdp({"DENON", "192.168.77", 25, 30}, false), denon);
}

TEST_F(DescribedLan, RunCollectsMdnsThenSsdpThenProbesAndDeduplicates) {
    const NormalizedDiscoveryRequest request{"ALL", "192.168.77", 9, 32};
    // Stands in for a real mDNS query. Host 50 lies outside the requested 9 to 32 and yet stays in
    // the result, so scan_sources() takes what the method returns without filtering it by range.
    const MdnsMethod mdns = [](NormalizedDiscoveryRequest r) -> boost::asio::awaitable<std::vector<DiscoveryResult>> {
        EXPECT_EQ(r.source, "ALL");
        co_return std::vector<DiscoveryResult>{{"192.168.77.23", "8060", "mDNS Roku", "ROKU"},
                                               {"192.168.77.50", "6466", "Living Room TV", "ANDROID-TV"}};
    };
    const auto collected = lan->ns().inside([&] {
        return lan->run([&] { return scan_sources(request, discovery_sources, false, mdns); });
    });
    // Protects the accesses to the first three elements and to the last two.
    ASSERT_GE(collected.size(), 3u);
    EXPECT_EQ(collected[0].name, "mDNS Roku");
    EXPECT_EQ(collected[1].name, "Living Room TV");
    EXPECT_EQ(collected[2].source, "SYMCON");  // SSDP follows mDNS
    // Probe results come last, in the order in which the sources finish.
    const std::set<std::string> last_two{collected[collected.size() - 2].name, collected.back().name};
    EXPECT_EQ(last_two, (std::set<std::string>{"SR6015", "Probe Roku"}));
    const std::vector<DiscoveryResult> expected{
        {"192.168.77.9", "80", "SR6015", "DENON"},            // probe only, ordered numerically before .10
        {"192.168.77.10", "3777", "IP-Symcon", "SYMCON"},
        {"192.168.77.23", "8060", "mDNS Roku", "ROKU"},       // mDNS wins over SSDP and the probe
        {"192.168.77.30", "80", "AVR-X3800H", "DENON"},       // SSDP
        {"192.168.77.50", "6466", "Living Room TV", "ANDROID-TV"},
    };
    EXPECT_EQ(deduplicate(collected), expected);
}

TEST_F(DescribedLan, SsdpWinsOverProbesAndAFailedMdnsGivesNothing) {
    const NormalizedDiscoveryRequest request{"ROKU", "192.168.77", 20, 25};
    const MdnsMethod broken = [](NormalizedDiscoveryRequest) -> boost::asio::awaitable<std::vector<DiscoveryResult>> {
        throw std::runtime_error("querier broke");
        // This line is not reached, but co_return makes the lambda a coroutine. The exception is
        // thus raised when the result is awaited, not when the method is called.
        co_return std::vector<DiscoveryResult>{};
    };
    const auto collected = lan->ns().inside([&] {
        return lan->run([&] { return scan_sources(request, discovery_sources, false, broken); });
    });
    // The exception from mDNS costs only its own results; SSDP and the probe still report. The
    // undeduplicated list holds the same Roku twice, with the SSDP entry first.
    const std::vector<DiscoveryResult> expected{
        {"192.168.77.23", "8060", "SSDP Roku", "ROKU"},
        {"192.168.77.23", "8060", "Probe Roku", "ROKU"},
    };
    EXPECT_EQ(collected, expected);
    // Both entries share address, port and source, and the first one is kept.
    EXPECT_EQ(deduplicate(collected), std::vector<DiscoveryResult>{expected[0]});
}

// Records what a run tells its observer.
class RecordingObserver : public ScanObserver {
public:
    void started(const NormalizedDiscoveryRequest&, std::size_t host_probes) override {
        std::lock_guard lock(mutex);
        events.push_back("started");
        planned = host_probes;
    }
    // `count` is the number of hosts a batch has finished, found or not, while `found` holds only
    // the hits. Both are added up over the batches.
    void hosts_probed(std::size_t count, std::span<const DiscoveryResult> found) override {
        std::lock_guard lock(mutex);
        probed += count;
        from_probes.insert(from_probes.end(), found.begin(), found.end());
    }
    void phase_ended(ScanPhase phase, std::span<const DiscoveryResult> found) override {
        std::lock_guard lock(mutex);
        // Indexed by the numeric value of the phase, so these names must stay in the order of the
        // ScanPhase enumerators.
        const char* names[] = {"mDNS", "SSDP", "probes"};
        events.push_back(names[static_cast<int>(phase)]);
        switch (phase) {
        case ScanPhase::mdns_window: from_mdns.assign(found.begin(), found.end()); break;
        case ScanPhase::ssdp_search: from_ssdp.assign(found.begin(), found.end()); break;
        case ScanPhase::probes:
            // Keeps the count as it stood at this moment. A batch reported after the end of the
            // phase would raise `probed` but not this copy, and the test would notice the
            // difference.
            probed_when_probes_ended = probed;
            // The final list must hold exactly what the batches reported, though possibly in
            // another order.
            EXPECT_TRUE(std::is_permutation(found.begin(), found.end(), from_probes.begin(), from_probes.end()));
            break;
        }
    }

    std::mutex mutex;
    std::vector<std::string> events;
    std::size_t planned = 0;
    std::size_t probed = 0;
    std::size_t probed_when_probes_ended = 0;
    std::vector<DiscoveryResult> from_mdns;
    std::vector<DiscoveryResult> from_ssdp;
    std::vector<DiscoveryResult> from_probes;
};

TEST_F(DescribedLan, ObserverHearsTheStartEachBatchAndTheEndOfEachMethod) {
    const std::vector<DiscoveryResult> from_mdns{{"192.168.77.50", "6466", "Living Room TV", "ANDROID-TV"}};
    const MdnsMethod mdns = [from_mdns](NormalizedDiscoveryRequest) -> boost::asio::awaitable<std::vector<DiscoveryResult>> {
        co_return from_mdns;
    };
    // Passed by pointer, so it is declared outside the run and outlives it. Its fields are read
    // without the lock once run() has returned.
    RecordingObserver all;
    const auto collected = lan->ns().inside([&] {
        return lan->run([&] {
            return scan_sources({"ALL", "192.168.77", 9, 32}, discovery_sources, false, mdns, &all);
        });
    });
    // Together with the set of three names below, four events mean that each phase ended exactly
    // once. Their order after "started" is left open.
    ASSERT_EQ(all.events.size(), 4u);
    EXPECT_EQ(all.events[0], "started");
    EXPECT_EQ(std::set<std::string>(all.events.begin() + 1, all.events.end()),
              (std::set<std::string>{"mDNS", "SSDP", "probes"}));
    // 24 hosts for each of the seven sources that probe; every probe done before the probes end.
    EXPECT_EQ(all.planned, 24u * 7);
    // Hosts 9 to 32 are 24, times 7 sources gives 168 probes. Hosts that do not answer must be
    // counted too, or this total is not reached.
    EXPECT_EQ(all.probed, all.planned);
    EXPECT_EQ(all.probed_when_probes_ended, all.planned);
    // What the observer heard is what the run collected: mDNS, SSDP, then the probes.
    ASSERT_EQ(collected.size(), all.from_mdns.size() + all.from_ssdp.size() + all.from_probes.size());
    EXPECT_EQ(all.from_mdns, from_mdns);
    // The + 1 steps over the single mDNS result at the front of the collected list. The size check
    // above ensures that enough elements follow.
    EXPECT_TRUE(std::equal(all.from_ssdp.begin(), all.from_ssdp.end(), collected.begin() + 1));
    EXPECT_FALSE(all.from_ssdp.empty());
    EXPECT_EQ(all.from_probes.size(), 2u);  // the Roku and the Denon of host 9
    // The probe results are the tail of the collected list, compared without regard to order.
    EXPECT_TRUE(std::is_permutation(all.from_probes.begin(), all.from_probes.end(),
                                    collected.end() - static_cast<std::ptrdiff_t>(all.from_probes.size())));

    // A source that probes nothing plans no probes and reports none.
    RecordingObserver trinnov;
    lan->ns().inside([&] {
        return lan->run([&] {
            return scan_sources({"TRINNOV", "192.168.77", 9, 32}, discovery_sources, false, mdns, &trinnov);
        });
    });
    EXPECT_EQ(trinnov.planned, 0u);
    EXPECT_EQ(trinnov.probed, 0u);
    // All three phases are still announced as ended when no probes were planned, so an observer
    // can rely on hearing the end of each.
    EXPECT_EQ(trinnov.events.size(), 4u);
}

}  // namespace
}  // namespace orvessa::discovery
