#include "discovery/scan_status.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace orvessa::discovery {
namespace {

constexpr std::array<DiscoverySource, 2> shown{DiscoverySource::roku, DiscoverySource::adb_device};

TEST(ScanStatus, FollowsTheRunFromStartToEnd) {
    ScanStatus status(shown);
    EXPECT_EQ(status.snapshot().phase_changes, 0u);  // nothing to show before the run starts

    status.started({"ALL", "192.168.1", 1, 254}, 508);
    EXPECT_EQ(status.snapshot().phase_changes, 1u);
    EXPECT_EQ(status_text(status.snapshot()),
              "Scanning 192.168.1.1-254: mDNS window, SSDP search, probes; 0/508 host probes; 0 found");

    const std::vector<DiscoveryResult> batch{{"192.168.1.7", "8060", "Roku", "ROKU"}};
    status.hosts_probed(12, batch);
    status.hosts_probed(12, {});
    EXPECT_EQ(status_text(status.snapshot()),
              "Scanning 192.168.1.1-254: mDNS window, SSDP search, probes; 24/508 host probes; 1 found");

    // SSDP finds the same Roku (counted once), an Apple TV and a receiver (not shown sources).
    const std::vector<DiscoveryResult> ssdp{{"192.168.1.7", "80", "Roku again", "ROKU"},
                                            {"192.168.1.8", "80", "Receiver", "DENON"},
                                            {"192.168.1.9", "7000", "Apple TV", "APPLE-TV"}};
    status.phase_ended(ScanPhase::ssdp_search, ssdp);
    EXPECT_EQ(status.snapshot().phase_changes, 2u);
    EXPECT_EQ(status_text(status.snapshot()),
              "Scanning 192.168.1.1-254: mDNS window, probes; 24/508 host probes; 1 found");

    // The same address under another shown source counts again, as the result lists it twice.
    const std::vector<DiscoveryResult> mdns{{"192.168.1.7", "5555", "ADB device", "ADB-DEVICE"}};
    status.phase_ended(ScanPhase::mdns_window, mdns);
    EXPECT_EQ(status_text(status.snapshot()), "Scanning 192.168.1.1-254: probes; 24/508 host probes; 2 found");

    status.hosts_probed(484, {});
    status.phase_ended(ScanPhase::probes, {});
    const auto end = status.snapshot();
    EXPECT_EQ(end.phase_changes, 4u);
    EXPECT_EQ(status_text(end), "Scanning 192.168.1.1-254: done; 508/508 host probes; 2 found");
}

}  // namespace
}  // namespace orvessa::discovery
