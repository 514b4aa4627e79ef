#include "server/packages_routes.hpp"

#include "contracts/json_text.hpp"
#include "package_manager/package_actions.hpp"
#include "package_manager/package_inventory.hpp"
#include "server/device_route_access.hpp"
#include "support/runtime.hpp"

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

// adb runs synchronously in these routes; the work goes to the blocking pool so that the
// thread serving sockets never waits for it.

asio::awaitable<RouteAnswer> packages_route(const BridgeState& state, const RouteRequest& request) {
    auto device = co_await require_ready_device(state, request);
    if (!device) co_return refusal_response(device.error());
    auto job = [runtime = state.adb_runtime, id = device->id, serial = device->serial] {
        return package_manager::list_packages(runtime, id, serial);
    };
    const auto snapshot = co_await support::run_blocking(std::move(job));
    if (!snapshot) co_return error_response(409, "Could not list packages on selected VQ72");
    co_return json_response(contracts::json_text(*snapshot));
}

asio::awaitable<RouteAnswer> uninstall_package_route(const BridgeState& state,
                                                     const RouteRequest& request) {
    auto device = co_await require_ready_device(state, request);
    if (!device) co_return refusal_response(device.error());
    auto job = [runtime = state.adb_runtime, package = request.params[1],
                serial = device->serial] {
        return action_answer(package_manager::uninstall_user_package(runtime, package, serial),
                             "Could not uninstall this app");
    };
    co_return co_await support::run_blocking(std::move(job));
}

asio::awaitable<RouteAnswer> restore_factory_quillora_route(const BridgeState& state,
                                                            const RouteRequest& request) {
    auto device = co_await require_ready_device(state, request);
    if (!device) co_return refusal_response(device.error());
    auto job = [runtime = state.adb_runtime, package = request.params[1],
                serial = device->serial] {
        return action_answer(package_manager::restore_factory_quillora(runtime, package, serial),
                             "Could not restore factory Quillora app");
    };
    co_return co_await support::run_blocking(std::move(job));
}

}  // namespace orvessa::server
