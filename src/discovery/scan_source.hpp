#pragma once

#include "discovery/discovery_result.hpp"
#include "discovery/discovery_source.hpp"
#include "discovery/host_presence.hpp"
#include "discovery/probe_sockets.hpp"
#include "discovery/scan_observer.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvessa::discovery {

// Host probes that one source keeps in flight at most, each starting as soon as one ends
// (and as the bridge-wide bound on probe sockets allows).
inline constexpr std::size_t probe_window = 64;

// True for the sources that probe hosts: HTTP vendor endpoints for "ROKU", "DENON", "ZIDOO",
// "YAMAHA", "BLUE-OS" and "KALEIDESCAPE", the adb handshake for "ADB-DEVICE".
bool probes_hosts(DiscoverySource source);

// Probes the hosts that `presence` decides to probe for one source, each at most once, in
// the order in which they are decided, up to `probe_window` at a time, each holding a permit
// of `sockets` while its connection is open; a source that does not probe finds nothing at
// once. Results come in the order in which the hosts finish. The observer, if any, is told of
// each host of a probing source once it is done with (an absent host as soon as it is known
// to be absent).
boost::asio::awaitable<std::vector<DiscoveryResult>> probe_hosts(DiscoverySource source, HostPresence& presence,
                                                                 ProbeSockets::Share& sockets,
                                                                 ScanObserver* observer = nullptr);

// The same for one source alone: its own sweep of the hosts, under the bridge-wide bound.
boost::asio::awaitable<std::vector<DiscoveryResult>> scan_source(DiscoverySource source, std::vector<std::string> hosts,
                                                                 ScanObserver* observer = nullptr);

}  // namespace orvessa::discovery
