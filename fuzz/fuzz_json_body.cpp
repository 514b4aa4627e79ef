// A route's JSON body: the body reader (content type, JSON text, repeated members), then the
// discovery request reader and its normalisation.
//
// The first byte picks the content type; the rest is the body.
#include "discovery/discovery_request.hpp"
#include "server/json_body.hpp"

#include <boost/json/value.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace orvessa;

constexpr std::array<const char*, 4> content_types{
    "application/json", "application/problem+json; charset=utf-8", "text/plain", nullptr};

// What a normalised request promises the discovery run.
void check_normalized(const discovery::NormalizedDiscoveryRequest& request) {
    if (request.from < 1 || request.to > 254 || request.from > request.to) std::abort();
    if (request.source != discovery::all_sources &&
        std::ranges::find(discovery::discovery_sources, request.source, discovery::wire_name) ==
            discovery::discovery_sources.end()) {
        std::abort();
    }
    for (unsigned last : {0u, 1u, 254u, 255u}) {
        const std::array<unsigned char, 4> address{192, 168, 1, static_cast<unsigned char>(last)};
        if (discovery::in_range(address, request) && (last < request.from || last > request.to)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    server::Request http;
    if (const char* type = content_types[data[0] % content_types.size()]) http.set("content-type", type);
    http.body().assign(reinterpret_cast<const char*>(data) + 1, size - 1);
    const server::RouteRequest request{http, {}, {}, false};

    const auto body = server::read_json_body(request);
    if (!body) {
        const auto status = body.error().status;
        if (status != 400 && status != 415 && status != 422) std::abort();
        return 0;
    }
    const auto discovery_request = discovery::read_discovery_request(*body);
    if (!discovery_request) return 0;
    if (const auto normalized = discovery::normalize_request(*discovery_request)) check_normalized(*normalized);
    return 0;
}
