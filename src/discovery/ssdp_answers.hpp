#pragma once

#include "discovery/discovery_request.hpp"
#include "discovery/discovery_result.hpp"
#include "support/ipv4_address.hpp"
#include "discovery/result_bound.hpp"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvessa::discovery {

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
