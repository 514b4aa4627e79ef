#pragma once

#include "discovery/discovery_request.hpp"
#include "discovery/discovery_result.hpp"

#include <cstddef>
#include <span>

namespace orvessa::discovery {

// The three methods of a discovery run, which run at the same time.
enum class ScanPhase { mdns_window, ssdp_search, probes };

// Follows a discovery run from outside: told when it starts, how far the probes have come and
// what each method found. The calls come from the run's own tasks, possibly from several
// threads, and must not throw; an observer that is read elsewhere guards its state itself. A
// run without an observer makes none of these calls.
class ScanObserver {
public:
    virtual ~ScanObserver() = default;

    // The run is starting its methods; `host_probes` is the number of (host, source) probes it
    // will make.
    virtual void started(const NormalizedDiscoveryRequest& request, std::size_t host_probes) = 0;

    // `count` further host probes have finished, finding `found`.
    virtual void hosts_probed(std::size_t count, std::span<const DiscoveryResult> found) = 0;

    // A method has ended, handing over all it found (for the probes, the results that their
    // batches have reported already).
    virtual void phase_ended(ScanPhase phase, std::span<const DiscoveryResult> found) = 0;
};

}  // namespace orvessa::discovery
