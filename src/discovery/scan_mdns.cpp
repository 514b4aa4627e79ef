#include "discovery/scan_mdns.hpp"

#include "discovery/mdns_classification.hpp"
#include "discovery/multicast_dns_querier.hpp"
#include "discovery/result_bound.hpp"

#include <thread>

namespace orvessa::discovery {

MdnsQuerierSlot& MDNS() {
    static MdnsQuerierSlot slot{start_multicast_dns_querier};
    return slot;
}

std::vector<DiscoveryResult> scan_mdns(const NormalizedDiscoveryRequest& request) {
    return scan_mdns(request, MDNS());
}

std::vector<DiscoveryResult> scan_mdns(const NormalizedDiscoveryRequest& request, MdnsQuerierSlot& slot,
                                       std::chrono::milliseconds window) {
    std::lock_guard lock(slot.mutex_);
    if (!slot.querier_) {
        auto started = slot.factory_();
        if (!started) return {};
        slot.querier_ = std::move(*started);
    }
    MdnsQuerier& querier = *slot.querier_;

    // Browses end with the scan, also when it ends by an exception.
    struct Browsed {
        MdnsQuerier& querier;
        std::vector<std::string_view> types;
        ~Browsed() {
            for (const auto type : types) querier.stop_browse(type);
        }
    } browsed{querier, {}};
    for (const auto type : mdns_types_for(request.source)) {
        if (querier.browse(type)) browsed.types.push_back(type);
    }

    std::vector<DiscoveryResult> results;
    ResultBound bound{max_mdns_results};
    const auto deadline = std::chrono::steady_clock::now() + window;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto type : browsed.types) {
            while (auto service = querier.take_resolved(type)) {
                for (auto& result : mdns_results(request, type, *service)) bound.add(results, std::move(result));
            }
        }
        std::this_thread::sleep_for(mdns_poll_interval);
    }
    return results;
}

}  // namespace orvessa::discovery
