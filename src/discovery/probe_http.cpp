/*
 * Turns a source into HTTP requests from a fixed table and the first recognised body into a
 * result. Rows are tried strictly one at a time, so a later endpoint is contacted only after the
 * earlier ones gave nothing usable. A source without a row gets an empty result and causes no
 * traffic.
 */
#include "discovery/probe_http.hpp"

#include "discovery/discovery_client.hpp"
#include "discovery/identify_http.hpp"
#include "support/http_client.hpp"

#include <array>
#include <string_view>

namespace orvessa::discovery {
namespace {

struct ProbeRow {
    DiscoverySource source;
    unsigned port;
    std::string_view path;
};

// Row order is the order of attempts within a source: Denon is asked on 8080 before 80.
constexpr std::array<ProbeRow, 8> probe_table{{
    {DiscoverySource::roku, 8060, "/query/device-info"},
    {DiscoverySource::denon, 8080, "/goform/Deviceinfo.xml"},
    {DiscoverySource::denon, 80, "/goform/Deviceinfo.xml"},
    {DiscoverySource::zidoo, 9529, "/ZidooControlCenter/getModel"},
    {DiscoverySource::yamaha, 80, "/YamahaExtendedControl/v1/system/getDeviceInfo"},
    {DiscoverySource::yamaha, 50000, "/YamahaExtendedControl/v1/system/getDeviceInfo"},
    {DiscoverySource::blue_os, 11000, "/SyncStatus"},
    {DiscoverySource::kaleidescape, 80, "/"},
}};

}  // namespace

boost::asio::awaitable<std::optional<DiscoveryResult>> probe_http(support::HttpClient& client, std::string host,
                                                                  DiscoverySource source) {
    for (const auto& row : probe_table) {
        if (row.source != source) continue;
        const auto port = std::to_string(row.port);
        const auto url = "http://" + host + ":" + port + std::string(row.path);
        auto fetching = get(client, url);
        const auto body = co_await std::move(fetching);
        // A failed fetch rules out this endpoint only: Yamaha without an answer on 80 is still
        // asked on 50000.
        if (!body) continue;
        if (auto name = identify_http(source, *body)) {
            co_return DiscoveryResult{host, port, std::move(*name), std::string(wire_name(source))};
        }
    }
    co_return std::nullopt;
}

}  // namespace orvessa::discovery
