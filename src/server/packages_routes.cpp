#include "server/packages_routes.hpp"

#include "contracts/json_text.hpp"
#include "package_manager/package_actions.hpp"
#include "package_manager/package_inventory.hpp"
#include "server/require_bridge_session.hpp"
#include "support/bridge_busy.hpp"

namespace orvessa::server {
namespace {

// The route's own 409 for a package operation that failed, or support::bridge_busy() when it
// could not run adb for the bridge's own shortage.
RouteAnswer failure_answer(const std::string& failure, const char* route_message) {
    if (support::is_bridge_busy(failure)) return refusal_response(support::bridge_busy());
    return error_response(409, route_message);
}

// The answer of both action routes: an action that ran is answered with its record, whatever
// its outcome; one that was refused or could not run with the route's own message.
RouteAnswer action_answer(const std::expected<contracts::BridgePackageCommandResult, std::string>& result,
                          const char* failure_message) {
    if (!result) return failure_answer(result.error(), failure_message);
    return json_response(contracts::json_text(*result));
}

}  // namespace

asio::awaitable<RouteAnswer> packages_route(const BridgeState& state, const RouteRequest& request) {
    auto device = co_await require_ready_device(state, request);
    if (!device) co_return refusal_response(device.error());
    const auto snapshot = co_await package_manager::list_packages(state.adb_runtime, device->id, device->serial);
    if (!snapshot) co_return failure_answer(snapshot.error(), "Could not list packages on selected VQ72");
    co_return json_response(contracts::json_text(*snapshot));
}

// Both action routes act on the ready selected device and the route's {package}.
asio::awaitable<RouteAnswer> uninstall_package_route(const BridgeState& state,
                                                     const RouteRequest& request) {
    auto device = co_await require_ready_device(state, request);
    if (!device) co_return refusal_response(device.error());
    const auto result =
        co_await package_manager::uninstall_user_package(state.adb_runtime, device->serial, request.params.at(1));
    co_return action_answer(result, "Could not uninstall this app");
}

asio::awaitable<RouteAnswer> restore_factory_quillora_route(const BridgeState& state,
                                                            const RouteRequest& request) {
    auto device = co_await require_ready_device(state, request);
    if (!device) co_return refusal_response(device.error());
    const auto result =
        co_await package_manager::restore_factory_quillora(state.adb_runtime, device->serial, request.params.at(1));
    co_return action_answer(result, "Could not restore factory Quillora app");
}

}  // namespace orvessa::server
