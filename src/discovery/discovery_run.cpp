#include "discovery/discovery_run.hpp"

#include "discovery/deduplicate.hpp"
#include "discovery/finish_order.hpp"
#include "discovery/host_presence.hpp"
#include "discovery/probe_sockets.hpp"
#include "discovery/scan_mdns.hpp"
#include "discovery/scan_source.hpp"
#include "discovery/scan_ssdp.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

namespace orvessa::discovery {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// A method that ends abnormally contributes nothing.
asio::awaitable<std::vector<DiscoveryResult>> or_nothing(asio::awaitable<std::vector<DiscoveryResult>> method) {
    // The await has to be inside the try block, because an exception from the method surfaces
    // there and not when the awaitable is created.
    try {
        co_return co_await std::move(method);
    } catch (...) {
        co_return std::vector<DiscoveryResult>{};
    }
}

asio::awaitable<std::vector<DiscoveryResult>> report_end(ScanPhase phase, ResultsTask method, ScanObserver& observer) {
    auto results = co_await std::move(method);
    // Reached only when the method returns normally, and before its list is handed on to be
    // joined.
    observer.phase_ended(phase, results);
    co_return results;
}

// The probes, while the sweep decides which hosts they probe (the sweep never throws).
ResultsTask swept(HostPresence& presence, ResultsTask probes) {
    auto sweeping = presence.sweep();
    auto both = std::move(sweeping) && std::move(probes);
    co_return co_await std::move(both);
}

// The method itself when nobody observes the run, so an unobserved run costs nothing extra.
ResultsTask observed(ScanPhase phase, ResultsTask method, ScanObserver* observer) {
    if (!observer) return method;
    return report_end(phase, std::move(method), *observer);
}

}  // namespace

std::vector<std::string> host_list(const NormalizedDiscoveryRequest& request) {
    std::vector<std::string> hosts;
    // Both ends are included, so 1 to 254 gives 254 addresses. If `from` were above `to` the list
    // would be empty.
    for (unsigned n = request.from; n <= request.to; ++n) hosts.push_back(request.subnet_prefix + "." + std::to_string(n));
    return hosts;
}

asio::awaitable<std::vector<DiscoveryResult>> scan_sources(NormalizedDiscoveryRequest request,
                                                           std::span<const DiscoverySource> sources, bool tv_mode,
                                                           ScanObserver* observer) {
    MdnsMethod mdns = [](NormalizedDiscoveryRequest r) { return scan_mdns(std::move(r)); };
    auto running = scan_sources(std::move(request), sources, tv_mode, std::move(mdns), observer);
    co_return co_await std::move(running);
}

asio::awaitable<std::vector<DiscoveryResult>> scan_sources(NormalizedDiscoveryRequest request,
                                                           std::span<const DiscoverySource> sources, bool tv_mode,
                                                           MdnsMethod mdns, ScanObserver* observer) {
    // One sweep decides for every source which hosts are worth a connection; the probes and
    // the description fetches of the run take their turn at the bridge-wide bound together.
    const auto executor = co_await asio::this_coro::executor;
    HostPresence presence(executor, host_list(request));
    auto sockets = bridge_probe_sockets().share();
    std::vector<ResultsTask> probes;
    std::size_t host_probes = 0;
    for (const auto source : sources) {
        if (!source_selected(request.source, source) || !probes_hosts(source)) continue;
        probes.push_back(probe_hosts(source, presence, sockets, observer));
        host_probes += presence.size();
    }
    if (observer) observer->started(request, host_probes);
    // The three methods start in this order and run at the same time; `&&` keeps their lists in
    // this order too. None of the three operands throws, so none cancels the others.
    auto mdns_run = or_nothing(mdns(request));
    auto ssdp_run = or_nothing(scan_ssdp(request, tv_mode, sockets));
    auto probe_run = probes.empty() ? gather_in_finish_order({}) : swept(presence, gather_in_finish_order(std::move(probes)));
    auto all_three = observed(ScanPhase::mdns_window, std::move(mdns_run), observer) &&
                     observed(ScanPhase::ssdp_search, std::move(ssdp_run), observer) &&
                     observed(ScanPhase::probes, std::move(probe_run), observer);
    auto [from_mdns, from_ssdp, from_probes] = co_await std::move(all_three);
    auto results = std::move(from_mdns);
    for (auto* list : {&from_ssdp, &from_probes}) {
        for (auto& result : *list) results.push_back(std::move(result));
    }
    co_return results;
}

asio::awaitable<std::vector<DiscoveryResult>> scan(NormalizedDiscoveryRequest request) {
    // The source list has static storage, so the span over it stays valid throughout the run.
    auto running = scan_sources(std::move(request), discovery_sources, false);
    co_return deduplicate(co_await std::move(running));
}

}  // namespace orvessa::discovery
