// The body of a vendor endpoint's answer, judged for each source probed over HTTP (XML,
// JSON and HTML bodies).
//
// The first byte picks the source; the rest is the body.
#include "discovery/identify_http.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using orvessa::discovery::DiscoverySource;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr std::array<DiscoverySource, 6> sources{DiscoverySource::roku,    DiscoverySource::denon,
                                                            DiscoverySource::zidoo,   DiscoverySource::yamaha,
                                                            DiscoverySource::blue_os, DiscoverySource::kaleidescape};
    if (size == 0) return 0;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto name = orvessa::discovery::identify_http(sources[data[0] % sources.size()], body);
    if (name && name->empty()) std::abort();
    return 0;
}
