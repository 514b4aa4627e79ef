#include "discovery/scan_status.hpp"

#include <algorithm>

namespace orvessa::discovery {
namespace {

// Indexed like Snapshot::running, so the order must match the values of ScanPhase.
constexpr std::array<std::string_view, 3> phase_names{"mDNS window", "SSDP search", "probes"};

}  // namespace

ScanStatus::Snapshot ScanStatus::snapshot() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ScanStatus::started(const NormalizedDiscoveryRequest& request, std::size_t host_probes) {
    std::lock_guard lock(mutex_);
    now_.subnet_prefix = request.subnet_prefix;
    now_.from = request.from;
    now_.to = request.to;
    now_.running.fill(true);
    now_.host_probes = host_probes;
    ++now_.phase_changes;
}

void ScanStatus::hosts_probed(std::size_t count, std::span<const DiscoveryResult> found) {
    std::lock_guard lock(mutex_);
    now_.probed += count;
    // The parameter hides the method of the same name, hence this->.
    this->count(found);
}

void ScanStatus::phase_ended(ScanPhase phase, std::span<const DiscoveryResult> found) {
    std::lock_guard lock(mutex_);
    now_.running[static_cast<std::size_t>(phase)] = false;
    ++now_.phase_changes;
    count(found);
}

void ScanStatus::count(std::span<const DiscoveryResult> found) {
    for (const auto& result : found) {
        const bool shown = std::ranges::find(shown_, result.source, wire_name) != shown_.end();
        if (shown) seen_.emplace(result.ip, result.source);
    }
    now_.found = seen_.size();
}

std::string status_text(const ScanStatus::Snapshot& status) {
    std::string phases;
    for (std::size_t i = 0; i < phase_names.size(); ++i) {
        if (!status.running[i]) continue;
        if (!phases.empty()) phases += ", ";
        phases += phase_names[i];
    }
    if (phases.empty()) phases = "done";
    return "Scanning " + status.subnet_prefix + "." + std::to_string(status.from) + "-" + std::to_string(status.to) +
           ": " + phases + "; " + std::to_string(status.probed) + "/" + std::to_string(status.host_probes) +
           " host probes; " + std::to_string(status.found) + " found";
}

}  // namespace orvessa::discovery
