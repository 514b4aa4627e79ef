#include "discovery/scan_mdns.hpp"

#include "discovery/mdns_classification.hpp"
#include "discovery/multicast_dns_querier.hpp"
#include "discovery/result_bound.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvessa::discovery {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// Takes what resolved for the browsed types, in their order, whenever the querier says that
// something new is pending, and once more when the deadline comes.
asio::awaitable<void> take_until(std::chrono::steady_clock::time_point deadline, MdnsQuerier& querier,
                                 const std::vector<std::string_view>& types, const NormalizedDiscoveryRequest& request,
                                 std::vector<DiscoveryResult>& results) {
    ResultBound bound{max_mdns_results};
    asio::steady_timer signal(co_await asio::this_coro::executor);
    bool fresh = false;
    querier.on_resolved([&] {
        fresh = true;
        signal.cancel();
    });
    struct Unhooked {
        MdnsQuerier& querier;
        ~Unhooked() { querier.on_resolved({}); }
    } unhooked{querier};
    for (;;) {
        fresh = false;
        for (const auto type : types) {
            while (auto service = querier.take_resolved(type)) {
                for (auto& result : mdns_results(request, type, *service)) bound.add(results, std::move(result));
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) co_return;
        if (fresh) continue;
        signal.expires_at(deadline);
        co_await signal.async_wait(asio::as_tuple(asio::use_awaitable));
        if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
    }
}

}  // namespace

MdnsQuerierSlot& mdns_querier_slot() {
    static MdnsQuerierSlot slot{start_multicast_dns_querier};
    return slot;
}

asio::awaitable<std::vector<DiscoveryResult>> scan_mdns(NormalizedDiscoveryRequest request) {
    return scan_mdns(std::move(request), mdns_querier_slot());
}

asio::awaitable<std::vector<DiscoveryResult>> scan_mdns(NormalizedDiscoveryRequest request, MdnsQuerierSlot& slot,
                                                        std::chrono::milliseconds window) {
    // Released last, after the browses have stopped.
    const auto held = co_await slot.lock_.async_lock(asio::use_awaitable);
    if (!held) co_return std::vector<DiscoveryResult>{};
    if (!slot.querier_) {
        auto started = slot.factory_();
        if (!started) co_return std::vector<DiscoveryResult>{};
        slot.querier_ = std::move(*started);
    }
    MdnsQuerier& querier = *slot.querier_;

    // Browses end with the scan, also when it ends by an exception or a cancellation.
    struct Browsed {
        MdnsQuerier& querier;
        std::vector<std::string_view> types;
        ~Browsed() {
            for (const auto type : types) querier.stop_browse(type);
        }
    } browsed{querier, {}};
    for (const auto type : mdns_types_for(request.source)) {
        // Only a browse that was accepted is noted, so the destructor stops no type that this scan
        // failed to open.
        if (querier.browse(type)) browsed.types.push_back(type);
    }

    std::vector<DiscoveryResult> results;
    // Taken after the wait for the lock, so a scan that queued behind others still gets its whole
    // window.
    const auto deadline = std::chrono::steady_clock::now() + window;
    // Serving ends when the window does.
    auto taking = take_until(deadline, querier, browsed.types, request, results);
    auto serving = querier.serve();
    // The first side to return normally cancels the other, and the await resumes only when both
    // have ended, so the locals passed by reference outlive their use. An exception from serving
    // does not count as a finish: polling then goes on to the deadline.
    auto window_of_serving = std::move(taking) || std::move(serving);
    co_await std::move(window_of_serving);
    co_return results;
}

}  // namespace orvessa::discovery
