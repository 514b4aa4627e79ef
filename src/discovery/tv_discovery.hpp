#pragma once

#include "discovery/discovery_result.hpp"
#include "discovery/discovery_source.hpp"
#include "discovery/scan_observer.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvessa::discovery {

// The sources that the TV discovery keeps in its result.
inline constexpr std::array<DiscoverySource, 6> tv_sources{DiscoverySource::roku,       DiscoverySource::fire_os,
                                                           DiscoverySource::lg_webos,   DiscoverySource::android_tv,
                                                           DiscoverySource::adb_device, DiscoverySource::samsung_tv};

// Finds the TV platforms on the network prefix ("192.168.1"): a discovery run over hosts 1 to
// 254 of every method, with the "ROKU" and "ADB-DEVICE" probes and the TV identification of
// descriptions, de-duplicated and reduced to the TV sources. The observer, if any, follows the
// discovery run.
boost::asio::awaitable<std::vector<DiscoveryResult>> scan_tvs(std::string prefix, ScanObserver* observer = nullptr);

// The TV discovery command: given the computer's LAN prefix (none when it has no usable IPv4
// address), scans a private network once and gives the line to print (a compact JSON array),
// or the failure in its debug form (a message in double quotes). The observer, if any, hears
// of the scan only once the network has passed the checks.
boost::asio::awaitable<std::expected<std::string, std::string>> discover_tvs(std::optional<std::string> lan_prefix,
                                                                             ScanObserver* observer = nullptr);

}  // namespace orvessa::discovery
