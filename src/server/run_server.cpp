#include "server/run_server.hpp"

#include "server/build_router.hpp"
#include "server/http_server.hpp"
#include "support/logging.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <spdlog/logger.h>

namespace orvessa::server {

boost::system::error_code run_server(support::Runtime& runtime) {
    support::setup_logging();

    auto& listener_context = runtime.next_context();
    asio::ip::tcp::acceptor listener{listener_context};
    const asio::ip::tcp::endpoint endpoint{asio::ip::make_address_v4(listen_address), listen_port};
    boost::system::error_code ec;
    listener.open(endpoint.protocol(), ec);
    // Address reuse lets a restarted bridge bind while connections of the previous one are
    // still in TIME_WAIT; a port held by a listening bridge still refuses the bind.
    if (!ec) listener.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) listener.bind(endpoint, ec);
    if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return ec;

    BridgeState state{adb_runtime::AdbRuntime::repo_default()};
    // Polling starts before serving; nothing waits for its first look at adb.
    state.device_monitor.start_polling(runtime.next_context().get_executor(), std::chrono::seconds(2));

    support::logger_for("orvessa_bridge::server")
        ->info("Orvessa Bridge listening on http://{}:{}", listen_address, listen_port);

    auto router = build_router_with_state(std::move(state));
    auto served = asio::co_spawn(listener_context, serve(listener, runtime, router), asio::use_future);
    return served.get();
}

}  // namespace orvessa::server
