#pragma once

#include "discovery/discovery_request.hpp"
#include "discovery/discovery_result.hpp"

#include <boost/asio/awaitable.hpp>

#include <vector>

namespace orvessa::discovery {

// The SSDP method of a discovery run: one search, 3 seconds of listening, then every
// description named by an answer fetched at the same time and identified (in TV mode the TV
// platforms first). Gives the devices identified from answer headers, then the described ones
// in the order in which their fetches finish.
boost::asio::awaitable<std::vector<DiscoveryResult>> scan_ssdp(NormalizedDiscoveryRequest request, bool tv_mode);

}  // namespace orvessa::discovery
