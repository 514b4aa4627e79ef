#pragma once

#include "support/ipv4_address.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvessa::discovery {

// A LOCATION header value read as a URL.
struct SsdpLocation {
    std::string scheme;                // lower case
    std::string host;                  // the host text as written in the URL
    std::optional<std::uint16_t> port; // none when absent, empty or the scheme's default
    bool has_credentials = false;      // a user name or password is present
    std::string normalized;            // the whole URL, normalised: the text to fetch and to compare
};

// None when the value is not an absolute URL with a valid port.
std::optional<SsdpLocation> parse_location(std::string_view value);

// True when the URL's host is exactly the sender's address in dotted decimal and the URL
// carries no credentials: a device may only point at itself.
bool points_at_sender(const SsdpLocation& location, const support::Ipv4Address& sender);

}  // namespace orvessa::discovery
