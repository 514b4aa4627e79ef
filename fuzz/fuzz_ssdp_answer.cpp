// SSDP answers as a search hears them: each datagram taken from a sender of the request's
// subnet, the devices identified from headers and the description URLs kept for fetching.
//
// The first byte picks the sender's last octet, the second the requested source; the rest
// is datagrams separated by zero bytes.
//
// Checks: every kept URL is one the fetch reads back as plain http to the sender itself.
#include "discovery/ssdp_answers.hpp"

#include <boost/url/parse.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace orvessa;

void check_location(const std::string& url, const std::string& sender) {
    const auto parsed = boost::urls::parse_uri(url);
    if (!parsed || parsed->scheme() != "http" || parsed->host_type() != boost::urls::host_type::ipv4 ||
        parsed->host_ipv4_address().to_string() != sender || !parsed->encoded_user().empty() ||
        !parsed->encoded_password().empty()) {
        std::abort();
    }
    // Normalising is stable: the kept text is what the next reading of it gives.
    const auto again = discovery::parse_location(url);
    if (!again || again->normalized != url) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const support::Ipv4Address sender{192, 168, 77, data[0]};
    const auto& sources = discovery::discovery_sources;
    const auto requested = data[1] % 2 == 0 ? discovery::all_sources
                                            : discovery::wire_name(sources[data[1] / 2 % sources.size()]);
    const discovery::NormalizedDiscoveryRequest request{std::string(requested), "192.168.77", 1, 254};

    discovery::SsdpAnswers answers;
    std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        answers.take(rest.substr(0, end), sender, request);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }

    if (answers.direct.size() > discovery::SsdpAnswers::max_direct ||
        answers.locations.size() > discovery::SsdpAnswers::max_locations) {
        std::abort();
    }
    for (const auto& found : answers.direct) {
        if (found.ip != support::dotted(sender)) std::abort();
    }
    for (const auto& [url, address] : answers.locations) check_location(url, address);
    return 0;
}
