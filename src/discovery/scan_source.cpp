/*
 * Probes the hosts of one source in batches: the probes of a batch run together, and the next
 * batch starts only when all of them have ended. This bounds how many probes are open at once,
 * while one slow host holds up the batch after it. Each probe yields a list of at most one result,
 * and these are joined into the scan's list batch by batch.
 */
#include "discovery/scan_source.hpp"

#include "discovery/discovery_client.hpp"
#include "discovery/finish_order.hpp"
#include "discovery/probe_adb.hpp"
#include "discovery/probe_http.hpp"
#include "support/http_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <string_view>

namespace orvessa::discovery {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// Must agree with the sources in the table of `probe_http`: one named only here is probed without
// a single request, and one named only there is never probed by a scan.
constexpr std::array<std::string_view, 6> http_sources{"ROKU", "DENON", "ZIDOO", "YAMAHA", "BLUE-OS", "KALEIDESCAPE"};

std::vector<DiscoveryResult> as_list(std::optional<DiscoveryResult> result) {
    std::vector<DiscoveryResult> list;
    if (result) list.push_back(std::move(*result));
    return list;
}

asio::awaitable<std::vector<DiscoveryResult>> adb_host(std::string host) {
    asio::steady_timer timer(co_await asio::this_coro::executor, adb_probe_timeout);
    auto probing = probe_adb(std::move(host));
    auto waiting = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    // A probe that finds nothing still returns normally and so wins the race: a refused connection
    // ends the wait at once instead of after 1500 ms. If the timer wins, the probe is cancelled
    // and its socket closed.
    auto first = std::move(probing) || std::move(waiting);
    auto outcome = co_await std::move(first);
    if (outcome.index() != 0) co_return std::vector<DiscoveryResult>{};  // timed out
    co_return as_list(std::move(std::get<0>(outcome)));
}

asio::awaitable<std::vector<DiscoveryResult>> http_host(support::HttpClient& client, std::string host,
                                                        std::string source) {
    auto probing = probe_http(client, std::move(host), std::move(source));
    auto result = co_await std::move(probing);
    co_return as_list(std::move(result));
}

}  // namespace

bool probes_hosts(std::string_view source) {
    return source == "ADB-DEVICE" || std::ranges::find(http_sources, source) != http_sources.end();
}

asio::awaitable<std::vector<DiscoveryResult>> scan_source(std::string source, std::vector<std::string> hosts,
                                                          ScanObserver* observer) {
    const auto executor = co_await asio::this_coro::executor;
    // One client serves all HTTP probes of the scan; they hold it by reference, so it has to live
    // in this frame until the last batch is gathered.
    auto http = client(executor);
    const bool probes = probes_hosts(source);
    const bool probes_adb = source == "ADB-DEVICE";

    std::vector<DiscoveryResult> results;
    for (std::size_t start = 0; start < hosts.size(); start += probe_batch_size) {
        // Cuts the last batch short: with a batch size of 100, say, 254 hosts run as 0 to 100, 100
        // to 200 and 200 to 254.
        const auto end = std::min(hosts.size(), start + probe_batch_size);
        std::vector<ResultsTask> batch;
        for (std::size_t i = start; i < end; ++i) {
            if (probes_adb) {
                batch.push_back(adb_host(hosts[i]));
            } else if (probes) {
                // Host and source are copied into the task, which does not start until it is
                // awaited.
                batch.push_back(http_host(http, hosts[i], source));
            }
        }
        auto gathering = gather_in_finish_order(std::move(batch));
        auto found = co_await std::move(gathering);
        // Has to come before the loop below, which moves the results out of `found`. The count is
        // of hosts probed, whether or not they gave a result.
        if (observer && probes) observer->hosts_probed(end - start, found);
        for (auto& result : found) results.push_back(std::move(result));
    }
    co_return results;
}

}  // namespace orvessa::discovery
