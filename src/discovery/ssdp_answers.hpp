#pragma once

#include "discovery/discovery_request.hpp"
#include "discovery/discovery_result.hpp"
#include "discovery/result_bound.hpp"
#include "support/ipv4_address.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvessa::discovery {

// The reading of SSDP answers: the header lines of one datagram, its LOCATION as a URL, the
// device its headers identify, and what one search keeps of all the answers it hears.

// One header line of an SSDP answer: the name exactly as written before the first ":" (not
// trimmed), the value after it with white space trimmed from both ends.
struct SsdpHeader {
    std::string_view name;
    std::string_view value;
};

// The header lines of an answer, in order: lines split at LF, one trailing CR removed; lines
// without ":" (the status line, the empty line) are skipped.
std::vector<SsdpHeader> ssdp_headers(std::string_view answer);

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

// Identifies an IP-Symcon server ("SYMCON") or a Harmony hub ("HARMONY-HUB") from the headers
// of one SSDP answer sent by `sender`. Only private senders whose last LOCATION is an http or
// https URL naming the sender itself, without credentials, are considered.
std::optional<DiscoveryResult> ssdp_identity(std::string_view answer, const support::Ipv4Address& sender);

// What one SSDP search has heard: devices identified from answer headers, and the description
// URLs to fetch with the address of the device that named each one.
struct SsdpAnswers {
    // Bounds on what a flood of answers can make the run keep.
    static constexpr std::size_t max_direct = 256;
    static constexpr std::size_t max_locations = 256;

    std::vector<DiscoveryResult> direct;
    std::map<std::string, std::string> locations;  // normalised URL text -> sender address text
    // Keeps `direct` within its bound: a device that answers over and over cannot fill it and
    // push out devices that answer after it.
    ResultBound direct_bound{max_direct};

    // Takes one received datagram. Answers from senders outside the request's range are
    // ignored; a LOCATION is kept only when it is an http URL naming the sender itself without
    // credentials.
    void take(std::string_view datagram, const support::Ipv4Address& sender, const NormalizedDiscoveryRequest& request);
};

}  // namespace orvessa::discovery
