#include "discovery/scan_ssdp.hpp"

#include "discovery/device_description.hpp"
#include "discovery/discovery_client.hpp"
#include "discovery/finish_order.hpp"
#include "discovery/ssdp_search.hpp"
#include "support/http_client.hpp"

#include <boost/asio/this_coro.hpp>

namespace orvessa::discovery {
namespace {

namespace asio = boost::asio;

ResultsTask describe(ProbeSockets::Share& sockets, std::string url, std::string address, std::string source,
                     bool tv_mode) {
    std::vector<DiscoveryResult> found;
    auto acquiring = sockets.acquire();
    const auto permit = co_await std::move(acquiring);
    if (!permit) co_return found;
    // A client of its own, so that no connection outlives the permit.
    const auto executor = co_await asio::this_coro::executor;
    auto http = client(executor);
    auto fetching = get(http, url);
    const auto description = co_await std::move(fetching);
    if (!description) co_return found;
    auto device = tv_mode ? identify_tv_description(*description) : std::nullopt;
    if (!device) device = identify_description(*description);
    if (!device || !source_selected(source, device->source)) co_return found;
    auto port = description_port(device->source);
    found.push_back(
        {std::move(address), std::move(port), std::move(device->name), std::string(wire_name(device->source))});
    co_return found;
}

}  // namespace

asio::awaitable<std::vector<DiscoveryResult>> scan_ssdp(NormalizedDiscoveryRequest request, bool tv_mode) {
    auto sockets = bridge_probe_sockets().share();
    auto scanning = scan_ssdp(std::move(request), tv_mode, sockets);
    co_return co_await std::move(scanning);
}

asio::awaitable<std::vector<DiscoveryResult>> scan_ssdp(NormalizedDiscoveryRequest request, bool tv_mode,
                                                        ProbeSockets::Share& sockets) {
    auto listening = listen_ssdp(request);
    auto answers = co_await std::move(listening);

    std::vector<ResultsTask> descriptions;
    for (const auto& [url, address] : answers.locations) {
        descriptions.push_back(describe(sockets, url, address, request.source, tv_mode));
    }
    auto results = std::move(answers.direct);
    auto gathering = gather_in_finish_order(std::move(descriptions));
    for (auto& result : co_await std::move(gathering)) results.push_back(std::move(result));
    co_return results;
}

}  // namespace orvessa::discovery
