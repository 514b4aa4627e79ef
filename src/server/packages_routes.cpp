#include "server/packages_routes.hpp"

#include "contracts/json_text.hpp"
#include "package_manager/package_actions.hpp"
#include "package_manager/package_inventory.hpp"
#include "server/require_bridge_session.hpp"

namespace orvessa::server {
namespace {

// A package action that ran is answered with its record, whatever its outcome; one that was
// refused or could not run with the route's own message.
RouteAnswer action_answer(
    const std::expected<contracts::BridgePackageCommandResult, std::string>& result,
    const char* failure_message) {
    if (!result) return error_response(409, failure_message);
    return json_response(contracts::json_text(*result));
}

}  // namespace

asio::awaitable<RouteAnswer> packages_route(const BridgeState& state, const RouteRequest& request) {
    auto device = co_await require_ready_device(state, request);
    if (!device) co_return refusal_response(device.error());
    const auto snapshot = co_await package_manager::list_packages(state.adb_runtime, device->id, device->serial);
    if (!snapshot) co_return error_response(409, "Could not list packages on selected VQ72");
    co_return json_response(contracts::json_text(*snapshot));
}

asio::awaitable<RouteAnswer> uninstall_package_route(const BridgeState& state,
                                                     const RouteRequest& request) {
    auto device = co_await require_ready_device(state, request);
    if (!device) co_return refusal_response(device.error());
    const auto result =
        co_await package_manager::uninstall_user_package(state.adb_runtime, request.params.at(1), device->serial);
    co_return action_answer(result, "Could not uninstall this app");
}

asio::awaitable<RouteAnswer> restore_factory_quillora_route(const BridgeState& state,
                                                            const RouteRequest& request) {
    auto device = co_await require_ready_device(state, request);
    if (!device) co_return refusal_response(device.error());
    const auto result =
        co_await package_manager::restore_factory_quillora(state.adb_runtime, request.params.at(1), device->serial);
    co_return action_answer(result, "Could not restore factory Quillora app");
}

}  // namespace orvessa::server
