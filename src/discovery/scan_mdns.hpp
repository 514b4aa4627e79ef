#pragma once

#include "discovery/discovery_request.hpp"
#include "discovery/discovery_result.hpp"
#include "discovery/mdns_querier.hpp"
#include "support/async_fifo_lock.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvessa::discovery {

// One mDNS querier behind a lock: created by the first scan that needs it, then kept; a
// failed creation leaves it empty for the next scan to try again. Scans hold the lock for
// their whole window, so they browse one after the other, in the order they asked for it; a
// scan waiting for the lock holds no thread.
class MdnsQuerierSlot {
public:
    using Factory = std::function<std::expected<std::unique_ptr<MdnsQuerier>, std::string>()>;

    explicit MdnsQuerierSlot(Factory factory) : factory_(std::move(factory)) {}

private:
    friend boost::asio::awaitable<std::vector<DiscoveryResult>> scan_mdns(NormalizedDiscoveryRequest,
                                                                          MdnsQuerierSlot&,
                                                                          std::chrono::milliseconds);

    support::AsyncFifoLock lock_;
    Factory factory_;
    std::unique_ptr<MdnsQuerier> querier_;  // used by the holder of the lock only
};

// The process-wide slot, holding the multicast querier once a scan has started it. It is
// never shut down.
MdnsQuerierSlot& mdns_querier_slot();

inline constexpr auto mdns_scan_window = std::chrono::milliseconds(4000);
// The most results one scan keeps. Instances that keep changing resolve again and again and
// each time give a result per address, so a flood could grow the list for the whole window.
// The bound is above the 254 hosts of a range times the eight sources mDNS finds, so only
// repeats of a device are ever dropped.
inline constexpr std::size_t max_mdns_results = 4096;

// Waits for the querier (other scans first), then browses the service types the request's
// source needs for four seconds, taking what resolved whenever the querier reports something
// new, and reports each IPv4 address in range of every accepted instance. The querier is
// served on the calling coroutine's executor for the window; nothing of the scan holds a thread. Repeats are left
// in, within `max_mdns_results`; a scan that cannot start its querier returns nothing at once.
// Cancelling the scan, also while it waits, stops it where it waits.
boost::asio::awaitable<std::vector<DiscoveryResult>> scan_mdns(NormalizedDiscoveryRequest request);

// The same with a given slot and window. The slot must outlive the scan.
boost::asio::awaitable<std::vector<DiscoveryResult>> scan_mdns(NormalizedDiscoveryRequest request,
                                                               MdnsQuerierSlot& slot,
                                                               std::chrono::milliseconds window = mdns_scan_window);

}  // namespace orvessa::discovery
