#pragma once

#include "discovery/discovery_result.hpp"
#include "discovery/discovery_source.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace orvessa::support {
class HttpClient;
}

namespace orvessa::discovery {

// Asks the host at the vendor endpoints of the source, one after the other in table order, and
// gives a result for the first answer that `identify_http` accepts; nothing when none does.
boost::asio::awaitable<std::optional<DiscoveryResult>> probe_http(support::HttpClient& client, std::string host,
                                                                  DiscoverySource source);

}  // namespace orvessa::discovery
