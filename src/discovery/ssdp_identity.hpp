#pragma once

#include "discovery/discovery_result.hpp"
#include "support/ipv4_address.hpp"

#include <optional>
#include <string_view>

namespace orvessa::discovery {

// Identifies an IP-Symcon server ("SYMCON") or a Harmony hub ("HARMONY-HUB") from the headers
// of one SSDP answer sent by `sender`. Only private senders whose last LOCATION is an http or
// https URL naming the sender itself, without credentials, are considered.
std::optional<DiscoveryResult> ssdp_identity(std::string_view answer, const support::Ipv4Address& sender);

}  // namespace orvessa::discovery
