#pragma once

#include <string_view>
#include <vector>

namespace orvessa::discovery {

// One header line of an SSDP answer: the name exactly as written before the first ":" (not
// trimmed), the value after it with white space trimmed from both ends.
struct SsdpHeader {
    std::string_view name;
    std::string_view value;
};

// The header lines of an answer, in order: lines split at LF, one trailing CR removed; lines
// without ":" (the status line, the empty line) are skipped.
std::vector<SsdpHeader> ssdp_headers(std::string_view answer);

}  // namespace orvessa::discovery
