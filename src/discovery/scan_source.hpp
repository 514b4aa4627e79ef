#pragma once

#include "discovery/discovery_result.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace orvessa::discovery {

// Hosts probed at the same time by one source.
inline constexpr std::size_t probe_batch_size = 12;

// Probes every host for one source, in batches of 12 run one after the other: HTTP vendor
// endpoints for "ROKU", "DENON", "ZIDOO", "YAMAHA", "BLUE-OS" and "KALEIDESCAPE", the adb
// handshake for "ADB-DEVICE"; other sources find nothing. Results come in the order in which
// the hosts of a batch finish.
boost::asio::awaitable<std::vector<DiscoveryResult>> scan_source(std::string source, std::vector<std::string> hosts);

}  // namespace orvessa::discovery
