#pragma once

#include "discovery/discovery_request.hpp"
#include "discovery/ssdp_answers.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string_view>

namespace orvessa::discovery {

inline constexpr std::chrono::seconds ssdp_listen_window{3};

// The M-SEARCH datagram for every device and service, 94 bytes.
std::string_view ssdp_search_message();

// Sends one search to 239.255.255.250:1900 from a UDP socket bound to 0.0.0.0 on a port the
// system chooses and collects the IPv4 answers that arrive within the listening window.
// A socket that cannot be bound hears nothing; a failed send still listens.
boost::asio::awaitable<SsdpAnswers> listen_ssdp(const NormalizedDiscoveryRequest& request);

}  // namespace orvessa::discovery
