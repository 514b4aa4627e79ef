#include "discovery/tv_discovery.hpp"

#include "contracts/json_text.hpp"
#include "discovery/deduplicate.hpp"
#include "discovery/discovery_run.hpp"
#include "support/ipv4_address.hpp"
#include "support/json_writer.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

namespace orvessa::discovery {
namespace {

constexpr std::array<std::string_view, 2> tv_probe_sources{"ROKU", "ADB-DEVICE"};

}  // namespace

std::string quoted_message(std::string_view message) {
    std::string out = "\"";
    for (const char c : message) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                char escape[12];
                std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += escape;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

boost::asio::awaitable<std::vector<DiscoveryResult>> scan_tvs(std::string prefix, ScanObserver* observer) {
    NormalizedDiscoveryRequest request{"ALL", std::move(prefix), 1, 254};
    auto running = scan_sources(std::move(request), tv_probe_sources, true, observer);
    auto results = deduplicate(co_await std::move(running));
    std::erase_if(results, [](const DiscoveryResult& r) { return std::ranges::find(tv_sources, r.source) == tv_sources.end(); });
    co_return results;
}

boost::asio::awaitable<std::expected<std::string, std::string>> discover_tvs(std::optional<std::string> lan_prefix,
                                                                             ScanObserver* observer) {
    if (!lan_prefix) co_return std::unexpected(quoted_message("No active IPv4 LAN"));
    const auto gateway = support::parse_ipv4(*lan_prefix + ".1");
    if (!gateway) co_return std::unexpected(std::string("AddrParseError(Ipv4)"));
    if (!support::is_private_ipv4(*gateway)) co_return std::unexpected(quoted_message("TV discovery needs a private home network"));
    auto scanning = scan_tvs(*lan_prefix, observer);
    const auto found = co_await std::move(scanning);
    co_return support::compact_json(contracts::to_json_array(found));
}

}  // namespace orvessa::discovery
