/*
 * Keeps one result for each pair of address and source and returns them in numeric address order,
 * then by source. The number is computed once per kept result and dropped at the end.
 */
#include "discovery/deduplicate.hpp"

#include "support/ipv4_address.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>

namespace orvessa::discovery {
namespace {

std::uint32_t address_number(const std::string& ip) {
    const auto octets = support::parse_ipv4(ip).value_or(support::Ipv4Address{});
    return (std::uint32_t{octets[0]} << 24) | (std::uint32_t{octets[1]} << 16) | (std::uint32_t{octets[2]} << 8) |
           std::uint32_t{octets[3]};
}

}  // namespace

std::vector<DiscoveryResult> deduplicate(std::vector<DiscoveryResult> results) {
    std::set<std::pair<std::string, std::string>> seen;
    std::vector<std::pair<std::uint32_t, DiscoveryResult>> kept;
    for (auto& result : results) {
        // The first of several duplicates wins; the set holds its own copies, so moving the result
        // below is harmless.
        if (!seen.emplace(result.ip, result.source).second) continue;
        const auto number = address_number(result.ip);
        kept.emplace_back(number, std::move(result));
    }
    std::ranges::stable_sort(kept, [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return a.second.source < b.second.source;
    });
    std::vector<DiscoveryResult> out;
    out.reserve(kept.size());
    for (auto& [number, result] : kept) out.push_back(std::move(result));
    return out;
}

}  // namespace orvessa::discovery
