#include "discovery/scan_source.hpp"

#include "discovery/discovery_client.hpp"
#include "discovery/finish_order.hpp"
#include "discovery/probe_adb.hpp"
#include "discovery/probe_http.hpp"
#include "support/http_client.hpp"
#include "support/race_timer.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace orvessa::discovery {
namespace {

namespace asio = boost::asio;

constexpr std::array<DiscoverySource, 6> http_sources{DiscoverySource::roku,    DiscoverySource::denon,
                                                      DiscoverySource::zidoo,   DiscoverySource::yamaha,
                                                      DiscoverySource::blue_os, DiscoverySource::kaleidescape};

std::vector<DiscoveryResult> as_list(std::optional<DiscoveryResult> result) {
    std::vector<DiscoveryResult> list;
    if (result) list.push_back(std::move(*result));
    return list;
}

asio::awaitable<std::vector<DiscoveryResult>> adb_host(std::string host) {
    asio::steady_timer timer(co_await asio::this_coro::executor, adb_probe_timeout);
    auto probing = probe_adb(std::move(host));
    auto outcome =
        co_await support::race_timer(std::move(probing), timer, support::TimerEnds::at_expiry_or_cancellation);
    if (!outcome) co_return std::vector<DiscoveryResult>{};  // timed out
    co_return as_list(std::move(*outcome));
}

// A client of its own for each host: the rows of one host go to other ports, so nothing is
// shared, and whatever connection a device leaves open is closed when the host is done.
asio::awaitable<std::vector<DiscoveryResult>> http_host(std::string host, DiscoverySource source) {
    const auto executor = co_await asio::this_coro::executor;
    auto http = client(executor);
    auto probing = probe_http(http, std::move(host), source);
    auto result = co_await std::move(probing);
    co_return as_list(std::move(result));
}

// What the probing tasks of one source share; they all run on the source's executor.
// Hosts whose results keep the order of their probes' ends; groups follow one another in list
// order.
constexpr std::size_t result_group = 12;

struct SourceProbes {
    DiscoverySource source;
    HostPresence& presence;
    ProbeSockets::Share& sockets;
    ScanObserver* observer;
    std::size_t cursor = 0;
    // Each result with its host's group of `result_group` hosts in list order.
    std::vector<std::pair<std::size_t, DiscoveryResult>> found;
};

// Takes the next decided host until there is none, probing it under a permit when it is
// worth probing. A cancelled wait for a permit ends the task.
ResultsTask probe_in_turn(SourceProbes& probes) {
    while (true) {
        auto deciding = probes.presence.next(probes.cursor);
        const auto decision = co_await std::move(deciding);
        if (!decision) break;
        std::vector<DiscoveryResult> found;
        if (decision->probe) {
            auto acquiring = probes.sockets.acquire();
            const auto permit = co_await std::move(acquiring);
            if (!permit) break;
            const auto& host = probes.presence.host(decision->host);
            auto probing =
                probes.source == DiscoverySource::adb_device ? adb_host(host) : http_host(host, probes.source);
            found = co_await std::move(probing);
        }
        if (probes.observer) probes.observer->hosts_probed(1, found);
        for (auto& result : found) probes.found.emplace_back(decision->host / result_group, std::move(result));
    }
    co_return std::vector<DiscoveryResult>{};
}

}  // namespace

bool probes_hosts(DiscoverySource source) {
    return source == DiscoverySource::adb_device || std::ranges::find(http_sources, source) != http_sources.end();
}

asio::awaitable<std::vector<DiscoveryResult>> probe_hosts(DiscoverySource source, HostPresence& presence,
                                                          ProbeSockets::Share& sockets, ScanObserver* observer) {
    if (!probes_hosts(source)) co_return std::vector<DiscoveryResult>{};
    SourceProbes probes{source, presence, sockets, observer, 0, {}};
    std::vector<ResultsTask> tasks;
    for (std::size_t i = 0; i < std::min(probe_window, presence.size()); ++i) tasks.push_back(probe_in_turn(probes));
    auto probing = gather_in_finish_order(std::move(tasks));
    co_await std::move(probing);
    // Results come group after group of hosts in list order, in finish order within a group, as
    // when the hosts were probed group by group: a slow early host stays before a fast late one.
    std::ranges::stable_sort(probes.found, {}, &std::pair<std::size_t, DiscoveryResult>::first);
    std::vector<DiscoveryResult> results;
    results.reserve(probes.found.size());
    for (auto& [group, result] : probes.found) results.push_back(std::move(result));
    co_return results;
}

asio::awaitable<std::vector<DiscoveryResult>> scan_source(DiscoverySource source, std::vector<std::string> hosts,
                                                          ScanObserver* observer) {
    if (!probes_hosts(source)) co_return std::vector<DiscoveryResult>{};
    const auto executor = co_await asio::this_coro::executor;
    HostPresence presence(executor, std::move(hosts));
    auto sockets = bridge_probe_sockets().share();
    auto sweeping = presence.sweep();
    auto probing = probe_hosts(source, presence, sockets, observer);
    using namespace asio::experimental::awaitable_operators;
    auto both = std::move(sweeping) && std::move(probing);
    co_return co_await std::move(both);
}

}  // namespace orvessa::discovery
