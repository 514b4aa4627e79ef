#include "server/health_route.hpp"

#include "adb_runtime/adb_invocations.hpp"
#include "contracts/bridge_health.hpp"
#include "contracts/json_text.hpp"
#include "server/bridge_version.hpp"
#include "server/lan_subnet_prefix.hpp"
#include "support/runtime.hpp"

namespace orvessa::server {

asio::awaitable<RouteAnswer> health(const BridgeState& state, const RouteRequest&) {
    // The probe runs adb synchronously; keep it off the thread that serves sockets.
    auto probe = [runtime = state.adb_runtime] {
        auto health = contracts::BridgeHealth::running(std::string(bridge_version), std::string(platform_name),
                                                       adb_runtime::health(runtime));
        health.lan_subnet_prefix = detect_lan_subnet_prefix();
        return health;
    };
    // Named, not a temporary: g++ 12 may destroy a temporary of a co_await expression twice.
    auto record = co_await support::run_blocking(std::move(probe));
    co_return json_response(contracts::json_text(record));
}

}  // namespace orvessa::server
