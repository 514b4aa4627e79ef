#pragma once

#include "discovery/discovery_request.hpp"
#include "discovery/ssdp_answers.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <string_view>

namespace orvessa::discovery {

inline constexpr std::chrono::seconds ssdp_listen_window{3};
// The search is sent this many times, this far apart, within the window: one datagram is
// easily lost on a busy wireless network (UPnP Device Architecture 1.1 asks control points to
// send it more than once). Answers to every search are merged as one.
inline constexpr std::size_t ssdp_searches = 2;
inline constexpr std::chrono::seconds ssdp_search_interval{1};

// The M-SEARCH datagram for every device and service, 94 bytes.
std::string_view ssdp_search_message();

// Sends the search to 239.255.255.250:1900 from a UDP socket bound to 0.0.0.0 on a port the
// system chooses, at the start and again `ssdp_search_interval` later, and collects the IPv4
// answers that arrive within the listening window (from the first search). A socket that
// cannot be bound hears nothing; a failed send still listens.
boost::asio::awaitable<SsdpAnswers> listen_ssdp(const NormalizedDiscoveryRequest& request);

}  // namespace orvessa::discovery
