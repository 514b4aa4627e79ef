#include "server/build_router.hpp"

#include "server/health_route.hpp"

namespace orvessa::server {

std::shared_ptr<const Router> build_router_with_state(BridgeState state) {
    auto router = std::make_shared<Router>(std::move(state));
    router->add(http::verb::get, "/health", health);
    return router;
}

}  // namespace orvessa::server
