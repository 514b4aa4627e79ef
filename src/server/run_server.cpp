#include "server/run_server.hpp"

#include "server/bridge_listeners.hpp"
#include "server/build_router.hpp"
#include "server/http_server.hpp"
#include "support/logging.hpp"
#include "support/product.hpp"

#include <spdlog/logger.h>

#include <vector>

namespace orvessa::server {

boost::system::error_code run_server(support::Runtime& runtime) {
    support::setup_logging();

    std::vector<asio::io_context*> contexts;
    for (std::size_t i = 0; i < runtime.size(); ++i) contexts.push_back(&runtime.context(i));
    const asio::ip::tcp::endpoint endpoint{asio::ip::make_address_v4(support::listen_host), support::listen_port};
    auto listeners = BridgeListeners::bind(endpoint, contexts);
    if (!listeners) return listeners.error();

    BridgeState state{adb_runtime::AdbRuntime::repo_default()};
    // Polling starts before serving; nothing waits for its first look at adb.
    state.device_monitor.start_polling(runtime.next_context().get_executor(), std::chrono::seconds(2));

    support::logger_for("orvessa_bridge::server")
        ->info("Orvessa Bridge listening on http://{}", support::listen_authority);

    auto router = build_router_with_state(std::move(state));
    return serve(*listeners, router);
}

}  // namespace orvessa::server
