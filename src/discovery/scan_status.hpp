#pragma once

#include "discovery/discovery_source.hpp"
#include "discovery/scan_observer.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace orvessa::discovery {

// The progress of one discovery run as a person watching it sees it: the range scanned, the
// methods still running, the host probes finished and the devices found so far, counting each
// (address, source) once and only the sources that the caller shows in the end. Read from one
// thread while the run reports from others.
class ScanStatus : public ScanObserver {
public:
    struct Snapshot {
        std::string subnet_prefix;
        std::uint16_t from = 0;
        std::uint16_t to = 0;
        std::array<bool, 3> running{};  // by ScanPhase
        std::size_t probed = 0;
        std::size_t host_probes = 0;
        std::size_t found = 0;
        // 0 until the run starts, 1 once it runs, one more for each method that has ended.
        unsigned phase_changes = 0;
    };

    // Counts the devices found under one of `shown_sources`, which must outlive the status.
    explicit ScanStatus(std::span<const DiscoverySource> shown_sources) : shown_(shown_sources) {}

    Snapshot snapshot() const;

    void started(const NormalizedDiscoveryRequest& request, std::size_t host_probes) override;
    void hosts_probed(std::size_t count, std::span<const DiscoveryResult> found) override;
    void phase_ended(ScanPhase phase, std::span<const DiscoveryResult> found) override;

private:
    void count(std::span<const DiscoveryResult> found);  // with the lock held

    std::span<const DiscoverySource> shown_;
    mutable std::mutex mutex_;
    Snapshot now_;
    std::set<std::pair<std::string, std::string>> seen_;
};

// The one-line text of a snapshot, for example
// "Scanning 192.168.1.1-254: mDNS window, SSDP search, probes; 48/508 host probes; 2 found",
// with "done" in place of the methods once all have ended.
std::string status_text(const ScanStatus::Snapshot& status);

}  // namespace orvessa::discovery
