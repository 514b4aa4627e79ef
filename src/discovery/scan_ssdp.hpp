#pragma once

#include "discovery/discovery_request.hpp"
#include "discovery/discovery_result.hpp"
#include "discovery/probe_sockets.hpp"

#include <boost/asio/awaitable.hpp>

#include <vector>

namespace orvessa::discovery {

// The SSDP method of a discovery run: the search (sent twice), 3 seconds of listening, then
// every description named by an answer fetched at the same time, each under a permit of
// `sockets`, and identified (in TV mode the TV platforms first). Gives the devices identified
// from answer headers, then the described ones in the order in which their fetches finish.
boost::asio::awaitable<std::vector<DiscoveryResult>> scan_ssdp(NormalizedDiscoveryRequest request, bool tv_mode,
                                                               ProbeSockets::Share& sockets);

// The same with a share of the bridge-wide bound of its own.
boost::asio::awaitable<std::vector<DiscoveryResult>> scan_ssdp(NormalizedDiscoveryRequest request, bool tv_mode);

}  // namespace orvessa::discovery
