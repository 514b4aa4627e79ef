#include "server/health_route.hpp"

#include "adb_runtime/adb_invocations.hpp"
#include "contracts/bridge_health.hpp"
#include "contracts/json_text.hpp"
#include "server/bridge_version.hpp"
#include "server/lan_subnet_prefix.hpp"
#include "support/bridge_busy.hpp"

namespace orvessa::server {

asio::awaitable<RouteAnswer> health_route(const BridgeState& state, const RouteRequest&) {
    auto probe = co_await adb_runtime::health(state.adb_runtime);
    // Short of its own descriptors or processes, the bridge cannot tell whether adb works.
    if (probe.reason && support::is_bridge_busy(*probe.reason)) co_return refusal_response(support::bridge_busy());
    auto record = contracts::BridgeHealth::running(std::string(bridge_version), std::string(platform_name),
                                                   std::move(probe));
    // A UDP socket connected without sending anything: a few system calls, nothing to wait for.
    record.lan_subnet_prefix = detect_lan_subnet_prefix();
    co_return json_response(contracts::json_text(record));
}

}  // namespace orvessa::server
