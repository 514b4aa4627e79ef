#include "server/build_router.hpp"

#include "server/controller_catalog_routes.hpp"
#include "server/diagnostics_routes.hpp"
#include "server/discover_route.hpp"
#include "server/health_route.hpp"
#include "server/packages_routes.hpp"
#include "server/session_routes.hpp"
#include "server/ws_route.hpp"

namespace orvessa::server {

std::shared_ptr<const Router> build_router_with_state(BridgeState state) {
    auto router = std::make_shared<Router>(std::move(state));
    router->add(http::verb::get, "/health", health_route);
    router->add(http::verb::post, "/session/handshake", session_handshake_route);
    router->add(http::verb::get, "/devices", devices_route);
    router->add(http::verb::post, "/discover", discover_route);
    router->add(http::verb::post, "/openccu/catalog", openccu_catalog_route);
    router->add(http::verb::post, "/symcon/catalog", symcon_catalog_route);
    router->add(http::verb::get, "/ws", ws_route);
    router->add(http::verb::post, "/devices/{id}/connect", connect_route);
    router->add(http::verb::post, "/devices/{id}/disconnect", disconnect_route);
    router->add(http::verb::get, "/devices/{id}/firmware", firmware_route);
    router->add(http::verb::post, "/devices/{id}/bugreport", bugreport_route);
    router->add(http::verb::get, "/devices/{id}/startup/logs", startup_logs_route);
    router->add(http::verb::get, "/devices/{id}/startup/context", startup_context_route);
    router->add(http::verb::post, "/devices/{id}/startup/relaunch", startup_relaunch_route);
    router->add(http::verb::get, "/devices/{id}/packages", packages_route);
    router->add(http::verb::post, "/devices/{id}/packages/{package}/restore-factory",
                restore_factory_quillora_route);
    router->add(http::verb::post, "/devices/{id}/packages/{package}/uninstall",
                uninstall_package_route);
    return router;
}

}  // namespace orvessa::server
