#include "server/diagnostics_routes.hpp"

#include "diagnostics/collect_report.hpp"
#include "diagnostics/firmware.hpp"
#include "diagnostics/startup_command.hpp"
#include "server/require_bridge_session.hpp"
#include "support/bridge_busy.hpp"
#include "support/json_writer.hpp"

#include <boost/json/value.hpp>

namespace orvessa::server {
namespace {

constexpr const char* adb_unavailable = "ADB runtime is unavailable";

// A document of one string member, written with sorted keys like every diagnostic body.
std::string one_member_json(std::string_view key, std::string_view value) {
    return support::sorted_json(boost::json::object{{key, value}});
}

// The failure answer of a diagnostic command that ran (or tried to): 502 and {"message": ...}.
RouteAnswer diagnostic_failure(std::string_view message) {
    // 11 is Beast's number for HTTP/1.1; the connection loop sets the request's own version before
    // the answer is written.
    Response response{http::status::bad_gateway, 11};
    response.set(http::field::content_type, "application/json");
    response.body() = one_member_json("message", message);
    return {std::move(response), {}};
}

// The answer of a diagnostic that did not run to its own end: 409 when the pin is unusable,
// 503 when the bridge was short itself; otherwise `ran`, the route's own answer.
template <class Ran>
RouteAnswer diagnostic_answer(const adb_runtime::AdbRunFailure& failure, Ran ran) {
    using Kind = adb_runtime::AdbRunFailure::Kind;
    switch (failure.kind) {
        case Kind::unavailable: return error_response(409, adb_unavailable);
        case Kind::bridge_busy: return refusal_response(support::bridge_busy());
        case Kind::failed: break;
    }
    return ran(failure.message);
}

RouteAnswer report_download(std::string zip) {
    Response response{http::status::ok, 11};
    response.set(http::field::content_type, "application/zip");
    response.set(http::field::content_disposition,
                 "attachment; filename=\"" + std::string(diagnostics::bug_report_file_name) + "\"");
    response.set(http::field::cache_control, "no-store");
    response.body() = std::move(zip);
    return {std::move(response), {}};
}

asio::awaitable<RouteAnswer> startup_command_route(const BridgeState& state,
                                                   const RouteRequest& request,
                                                   diagnostics::StartupCommand command) {
    auto device = co_await require_ready_device(state, request);
    if (!device) co_return refusal_response(device.error());
    auto outcome = co_await diagnostics::startup_command(state.adb_runtime, device->serial, command);
    if (!outcome) co_return diagnostic_answer(outcome.error(), diagnostic_failure);
    auto answer = json_response(one_member_json("output", *outcome));
    answer.response.set(http::field::cache_control, "no-store");
    co_return answer;
}

}  // namespace

asio::awaitable<RouteAnswer> firmware_route(const BridgeState& state, const RouteRequest& request) {
    auto device = co_await require_ready_device(state, request);
    if (!device) co_return refusal_response(device.error());
    const auto build = co_await diagnostics::firmware(state.adb_runtime, device->serial);
    if (!build) {
        co_return diagnostic_answer(build.error(), [](std::string_view) {
            return error_response(409, "Could not read VQ72 firmware. Reconnect and try again.");
        });
    }
    co_return json_response(one_member_json("build", *build));
}

asio::awaitable<RouteAnswer> bugreport_route(const BridgeState& state, const RouteRequest& request) {
    auto device = co_await require_ready_device(state, request);
    if (!device) co_return refusal_response(device.error());
    std::expected<std::string, adb_runtime::AdbRunFailure> report;
    {
        // Held for the whole collection and given back before the answer leaves, also when
        // the request is abandoned while adb runs.
        const auto permit = state.bugreport_permit.try_acquire();
        if (!permit) {
            co_return error_response(409, "A bug report is already being collected. Please wait.");
        }
        report = co_await diagnostics::collect_report(state.adb_runtime, device->serial);
    }
    if (!report) co_return diagnostic_answer(report.error(), diagnostic_failure);
    co_return report_download(std::move(*report));
}

// A plain function that hands on the shared coroutine's awaitable. That coroutine keeps references
// to the state and the request, so both must live until it has been awaited to its end.
asio::awaitable<RouteAnswer> startup_logs_route(const BridgeState& state,
                                                const RouteRequest& request) {
    return startup_command_route(state, request, diagnostics::StartupCommand::logs);
}

asio::awaitable<RouteAnswer> startup_context_route(const BridgeState& state,
                                                   const RouteRequest& request) {
    return startup_command_route(state, request, diagnostics::StartupCommand::context);
}

asio::awaitable<RouteAnswer> startup_relaunch_route(const BridgeState& state,
                                                    const RouteRequest& request) {
    return startup_command_route(state, request, diagnostics::StartupCommand::relaunch);
}

}  // namespace orvessa::server
