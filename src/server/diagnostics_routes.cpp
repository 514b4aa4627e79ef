/*
 * Answers the diagnostic routes by running adb against the selected device. A request passes the
 * session and device check, then the adb path is resolved, then the command runs with the device's
 * serial; the first step that fails decides the answer. The bug report also takes a permit before
 * it resolves the path. A startup command or bug report that fails gives 502, while a failed
 * firmware read and a missing adb give 409. The three startup routes share one coroutine and
 * differ in the command they pass to it.
 */
#include "server/diagnostics_routes.hpp"

#include "adb_runtime/adb_path.hpp"
#include "diagnostics/collect_report.hpp"
#include "diagnostics/firmware.hpp"
#include "diagnostics/startup_command.hpp"
#include "server/require_bridge_session.hpp"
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

RouteAnswer report_download(std::string zip) {
    Response response{http::status::ok, 11};
    response.set(http::field::content_type, "application/zip");
    response.set(http::field::content_disposition,
                 std::string("attachment; filename=\"") + diagnostics::BUG_REPORT_FILE_NAME + "\"");
    response.set(http::field::cache_control, "no-store");
    // Moved, not copied, as the whole ZIP is held in memory.
    response.body() = std::move(zip);
    return {std::move(response), {}};
}

asio::awaitable<RouteAnswer> startup_command_route(const BridgeState& state,
                                                   const RouteRequest& request,
                                                   diagnostics::StartupCommand command) {
    auto device = co_await require_ready_device(state, request);
    if (!device) co_return refusal_response(device.error());
    auto adb = adb_runtime::resolve_adb_path(state.adb_runtime);
    if (!adb) co_return error_response(409, adb_unavailable);
    auto outcome = co_await diagnostics::startup_command(std::move(*adb), device->serial, command);
    if (!outcome) co_return diagnostic_failure(outcome.error());
    auto answer = json_response(one_member_json("output", *outcome));
    // Logs and context are fetched with GET, whose answers a cache may otherwise keep and serve
    // again as if they were current.
    answer.response.set(http::field::cache_control, "no-store");
    co_return answer;
}

}  // namespace

asio::awaitable<RouteAnswer> firmware_route(const BridgeState& state, const RouteRequest& request) {
    auto device = co_await require_ready_device(state, request);
    if (!device) co_return refusal_response(device.error());
    auto adb = adb_runtime::resolve_adb_path(state.adb_runtime);
    if (!adb) co_return error_response(409, adb_unavailable);
    const auto build = co_await diagnostics::firmware(std::move(*adb), device->serial);
    // Whatever made the read fail, the client gets this one message, without the command's own
    // error text.
    if (!build) co_return error_response(409, "Could not read VQ72 firmware. Reconnect and try again.");
    co_return json_response(one_member_json("build", *build));
}

asio::awaitable<RouteAnswer> bugreport_route(const BridgeState& state, const RouteRequest& request) {
    auto device = co_await require_ready_device(state, request);
    if (!device) co_return refusal_response(device.error());
    // Declared outside the block so that the result outlives the permit. Until it is assigned it
    // holds an empty string as a success, but the paths that skip the assignment return before it
    // is read.
    std::expected<std::string, std::string> report;
    {
        // Held for the whole collection and given back before the answer leaves, also when
        // the request is abandoned while adb runs.
        const auto permit = state.bugreport_permit.try_acquire();
        // A second request does not queue: while one collection runs, it gets 409 at once. The
        // returns inside this block also give the permit back, so a missing adb does not keep
        // later reports out.
        if (!permit) {
            co_return error_response(409, "A bug report is already being collected. Please wait.");
        }
        auto adb = adb_runtime::resolve_adb_path(state.adb_runtime);
        if (!adb) co_return error_response(409, adb_unavailable);
        report = co_await diagnostics::collect_report(std::move(*adb), device->serial);
    }
    if (!report) co_return diagnostic_failure(report.error());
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
