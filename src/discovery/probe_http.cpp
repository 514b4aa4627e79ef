/*
 * Walks a fixed table of vendor endpoints and fetches the rows of the wanted source one at a time,
 * until a body is recognised as a device.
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
    std::string_view source;
    unsigned port;
    std::string_view path;
};

// Row order is the order of the attempts: for DENON, port 80 is asked only after port 8080 gave no
// accepted answer. A source without a row causes no request and ends with nothing.
constexpr std::array<ProbeRow, 8> probe_table{{
    {"ROKU", 8060, "/query/device-info"},
    {"DENON", 8080, "/goform/Deviceinfo.xml"},
    {"DENON", 80, "/goform/Deviceinfo.xml"},
    {"ZIDOO", 9529, "/ZidooControlCenter/getModel"},
    {"YAMAHA", 80, "/YamahaExtendedControl/v1/system/getDeviceInfo"},
    {"YAMAHA", 50000, "/YamahaExtendedControl/v1/system/getDeviceInfo"},
    {"BLUE-OS", 11000, "/SyncStatus"},
    {"KALEIDESCAPE", 80, "/"},
}};

}  // namespace

boost::asio::awaitable<std::optional<DiscoveryResult>> probe_http(support::HttpClient& client, std::string host,
                                                                  std::string source) {
    for (const auto& row : probe_table) {
        if (row.source != source) continue;
        const auto port = std::to_string(row.port);
        const auto url = "http://" + host + ":" + port + std::string(row.path);
        auto fetching = get(client, url);
        const auto body = co_await std::move(fetching);
        if (!body) continue;
        // A body that is not recognised moves on to the next row, just as a failed fetch does,
        // since another device may be listening on that port.
        if (auto name = identify_http(source, *body)) {
            co_return DiscoveryResult{host, port, std::move(*name), source};
        }
    }
    co_return std::nullopt;
}

}  // namespace orvessa::discovery
