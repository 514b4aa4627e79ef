#pragma once

#include "discovery/discovery_result.hpp"

#include <vector>

namespace orvessa::discovery {

// Keeps the first result of every (ip, source) pair, compared exactly, and sorts the kept ones
// stably by the ip read as an IPv4 number (0.0.0.0 when it does not read as one), then by
// source text.
std::vector<DiscoveryResult> deduplicate(std::vector<DiscoveryResult> results);

}  // namespace orvessa::discovery
