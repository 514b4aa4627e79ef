#pragma once

#include "discovery/discovery_result.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace orvessa::discovery {

// The limit on one network-adb probe, from connecting to the answer header.
inline constexpr std::chrono::milliseconds adb_probe_timeout{1500};

// Opens TCP port 5555 of the host (a numeric address; names are never looked up), sends the adb
// connect message and reads one 24-byte answer header. Gives an "ADB-DEVICE" result when the
// answer shows an adb device; nothing on any failure. Callers bound it with `adb_probe_timeout`.
boost::asio::awaitable<std::optional<DiscoveryResult>> probe_adb(std::string host);

}  // namespace orvessa::discovery
