#include "discovery/ssdp_answers.hpp"

#include "discovery/ssdp_headers.hpp"
#include "discovery/ssdp_identity.hpp"
#include "discovery/ssdp_location.hpp"
#include "support/text.hpp"

namespace orvessa::discovery {

void SsdpAnswers::take(std::string_view datagram, const support::Ipv4Address& sender, const NormalizedDiscoveryRequest& request) {
    if (!in_range(sender, request)) return;
    const std::string text = support::utf8_lossy(datagram);

    if (auto identity = ssdp_identity(text, sender)) {
        if (source_selected(request.source, identity->source)) direct_bound.add(direct, std::move(*identity));
    }

    for (const auto& header : ssdp_headers(text)) {
        if (!support::iequals_ascii(header.name, "location")) continue;
        const auto location = parse_location(header.value);
        if (!location || location->scheme != "http" || !points_at_sender(*location, sender) ||
            locations.size() >= max_locations) {
            continue;
        }
        locations.emplace(location->normalized, support::dotted(sender));
    }
}

}  // namespace orvessa::discovery
