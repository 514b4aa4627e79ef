#include "server/http_server.hpp"

#include "server/accept_loop.hpp"
#include "server/serving_workers.hpp"
#include "support/descriptor_limit.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <memory>
#include <vector>

namespace orvessa::server {

boost::system::error_code serve(BridgeListeners& bound, std::shared_ptr<const Router> router, ServingLimits limits) {
    const std::size_t descriptors = support::descriptor_limit();
    auto workers = std::make_shared<Serving>(limits.within(descriptors, support::lowest_free_descriptor()), descriptors);
    for (auto* context : bound.workers()) {
        workers->workers.push_back(std::make_unique<Worker>(context->get_executor(), workers->limits, *workers));
        workers->workers.back()->self = std::shared_ptr<Worker>(workers, workers->workers.back().get());
    }
    // Listener i is on worker i's context.
    auto& listeners = bound.acceptors();
    std::vector<std::future<boost::system::error_code>> served;
    for (std::size_t i = 0; i < listeners.size(); ++i) {
        served.push_back(asio::co_spawn(listeners[i].get_executor(), accept_connections(listeners[i], workers, i, router),
                                        asio::use_future));
    }
    boost::system::error_code first;
    for (auto& ended : served) {
        const auto ec = ended.get();
        if (!first) first = ec;
    }
    return first;
}

}  // namespace orvessa::server
