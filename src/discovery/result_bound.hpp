#pragma once

#include "discovery/discovery_result.hpp"

#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orvessa::discovery {

// Keeps a list of results that a flood of answers may repeat without end to at most `limit`
// entries, without letting the repeats crowd out devices heard later. Results are appended
// in arrival order, repeats of a device (same "ip" and "source") included, while there is
// room. Once the list is full, a repeat is dropped, and a result for a device not yet listed
// takes the place of the latest repeat. The first result of every device stays where it was,
// so `deduplicate` gives what it would give for the whole unbounded list as long as fewer
// than `limit` devices answered.
class ResultBound {
public:
    explicit ResultBound(std::size_t limit) : limit_(limit) {}

    // Adds `result` to `list`, which holds exactly what this bound has added so far.
    void add(std::vector<DiscoveryResult>& list, DiscoveryResult result);

private:
    std::size_t limit_;
    std::set<std::pair<std::string, std::string>> devices_;  // ("ip", "source") of the listed
    std::vector<std::size_t> repeats_;                       // positions of repeats, ascending
};

}  // namespace orvessa::discovery
