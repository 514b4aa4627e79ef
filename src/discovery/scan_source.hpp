#pragma once

#include "discovery/discovery_result.hpp"
#include "discovery/scan_observer.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvessa::discovery {

// Hosts probed at the same time by one source.
inline constexpr std::size_t probe_batch_size = 12;

// True for the sources that probe hosts: HTTP vendor endpoints for "ROKU", "DENON", "ZIDOO",
// "YAMAHA", "BLUE-OS" and "KALEIDESCAPE", the adb handshake for "ADB-DEVICE".
bool probes_hosts(std::string_view source);

// Probes every host for one source, in batches of 12 run one after the other; a source that
// does not probe finds nothing. Results come in the order in which the hosts of a batch
// finish. The observer, if any, is told of each finished batch of a probing source.
boost::asio::awaitable<std::vector<DiscoveryResult>> scan_source(std::string source, std::vector<std::string> hosts,
                                                                 ScanObserver* observer = nullptr);

}  // namespace orvessa::discovery
