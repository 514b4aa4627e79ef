#pragma once

#include "discovery/discovery_result.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace orvessa::discovery {

// Finds the TV platforms on the network prefix ("192.168.1"): a discovery run over hosts 1 to
// 254 of every method, with the "ROKU" and "ADB-DEVICE" probes and the TV identification of
// descriptions, de-duplicated and reduced to the TV sources.
boost::asio::awaitable<std::vector<DiscoveryResult>> scan_tvs(std::string prefix);

// The TV discovery command: given the computer's LAN prefix (none when it has no usable IPv4
// address), scans a private network once and gives the line to print (a compact JSON array),
// or the failure in its debug form (a message in double quotes).
boost::asio::awaitable<std::expected<std::string, std::string>> discover_tvs(std::optional<std::string> lan_prefix);

// A plain-text error's debug form: the message in double quotes, with backslash escapes.
std::string quoted_message(std::string_view message);

}  // namespace orvessa::discovery
