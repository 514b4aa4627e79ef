/*
 * Turns a LAN prefix into JSON text listing the TVs found, or into an error text. discover_tvs
 * rejects an unusable prefix before scan_tvs starts; finding no TV still counts as success.
 */
#include "discovery/tv_discovery.hpp"

#include "contracts/json_text.hpp"
#include "discovery/deduplicate.hpp"
#include "discovery/discovery_run.hpp"
#include "support/ipv4_address.hpp"
#include "support/json_writer.hpp"
#include "support/text.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace orvessa::discovery {
namespace {

// Static storage keeps this list valid while the scan is suspended.
constexpr std::array<DiscoverySource, 2> tv_probe_sources{DiscoverySource::roku, DiscoverySource::adb_device};

}  // namespace

boost::asio::awaitable<std::vector<DiscoveryResult>> scan_tvs(std::string prefix, ScanObserver* observer) {
    NormalizedDiscoveryRequest request{std::string(all_sources), std::move(prefix), 1, 254};
    auto running = scan_sources(std::move(request), tv_probe_sources, true, observer);
    auto results = deduplicate(co_await std::move(running));
    // Filtering comes after the merge, so deduplicate sees the results of all sources, including
    // those dropped here.
    std::erase_if(results, [](const DiscoveryResult& r) {
        return std::ranges::find(tv_sources, r.source, wire_name) == tv_sources.end();
    });
    co_return results;
}

boost::asio::awaitable<std::expected<std::string, std::string>> discover_tvs(std::optional<std::string> lan_prefix,
                                                                             ScanObserver* observer) {
    if (!lan_prefix) co_return std::unexpected(support::debug_quoted("No active IPv4 LAN"));
    const auto gateway = support::parse_ipv4(*lan_prefix + ".1");
    if (!gateway) co_return std::unexpected(std::string("AddrParseError(Ipv4)"));
    if (!support::is_private_ipv4(*gateway)) co_return std::unexpected(support::debug_quoted("TV discovery needs a private home network"));
    // The awaitable is lazy: scanning begins at the co_await below, and the observer must outlive
    // it.
    auto scanning = scan_tvs(*lan_prefix, observer);
    const auto found = co_await std::move(scanning);
    co_return support::compact_json(contracts::to_json_array(found));
}

}  // namespace orvessa::discovery
