/*
 * Splits one SSDP answer into name and value pairs without copying, so the text behind the answer
 * must outlive the headers returned.
 */
#include "discovery/ssdp_headers.hpp"

#include "support/text.hpp"

namespace orvessa::discovery {

std::vector<SsdpHeader> ssdp_headers(std::string_view answer) {
    std::vector<SsdpHeader> headers;
    while (!answer.empty()) {
        std::string_view line = support::take_line(answer);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // The first ":" ends the name; later ones, as in a URL, stay in the value.
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        headers.push_back({line.substr(0, colon), support::trim(line.substr(colon + 1))});
    }
    return headers;
}

}  // namespace orvessa::discovery
