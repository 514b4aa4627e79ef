#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvessa::support {
class HttpClient;
}

namespace orvessa::discovery {

inline constexpr std::chrono::milliseconds discovery_connect_timeout{850};
inline constexpr std::chrono::milliseconds discovery_request_timeout{1500};
inline constexpr std::size_t max_discovery_body_bytes = 256 * 1024;

// The HTTP client for every request of discovery: no proxy, no redirects, 850 ms to connect and
// 1.5 s for each whole request, bodies of at most 256 KiB.
support::HttpClient client(boost::asio::any_io_executor executor);

// Fetches an http URL whose host is an IPv4 or IPv6 address (host names are never looked up)
// and gives the body when the status is 2xx, the body fits the limit and is valid UTF-8.
// Nothing on any failure.
boost::asio::awaitable<std::optional<std::string>> get(support::HttpClient& client, std::string_view url);

}  // namespace orvessa::discovery
