#include "server/controller_catalog_routes.hpp"

#include "openccu/central.hpp"
#include "openccu/messages.hpp"
#include "server/json_body.hpp"
#include "server/require_bridge_session.hpp"
#include "support/json_writer.hpp"
#include "symcon/messages.hpp"
#include "symcon/symcon.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>

namespace orvessa::server {
namespace {

using Import = asio::awaitable<support::Checked<boost::json::object>>;

// Reads an import's request from the body and gives the import to run, not yet started; a
// failure says what is wrong with the body's shape.
using StartImport = std::function<std::expected<Import, std::string>(const boost::json::value& body)>;

// The shape both catalog routes share: the body read into the import's request (before the
// session check), the bridge session, then the import run to its end.
asio::awaitable<RouteAnswer> catalog_route(const BridgeState& state, const RouteRequest& request, StartImport start,
                                           std::string_view abnormal_end) {
    auto body = read_json_body(request);
    if (!body) co_return refusal_response(body.error());
    auto import = start(*body);
    if (!import) co_return refusal_response(shape_refusal(import.error()));
    if (auto session = require_bridge_session(state, request); !session) {
        co_return refusal_response(session.error());
    }
    co_return co_await answer_import(std::move(*import), abnormal_end);
}

}  // namespace

asio::awaitable<RouteAnswer> symcon_catalog_route(const BridgeState& state, const RouteRequest& request) {
    const auto start = [](const boost::json::value& body) -> std::expected<Import, std::string> {
        ORVESSA_TRY(import, symcon::read_request(body));
        return symcon::read(std::move(*import));
    };
    co_return co_await catalog_route(state, request, start, symcon::messages::import_failed);
}

asio::awaitable<RouteAnswer> openccu_catalog_route(const BridgeState& state, const RouteRequest& request) {
    const auto start = [](const boost::json::value& body) -> std::expected<Import, std::string> {
        ORVESSA_TRY(import, openccu::read_request(body));
        return openccu::read(std::move(*import));
    };
    co_return co_await catalog_route(state, request, start, openccu::messages::import_failed);
}

// -Wmismatched-new-delete is a false report of g++ 12 here (see the note in support/runtime.hpp).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<RouteAnswer> answer_import(Import import, std::string_view abnormal_end) {
    auto executor = co_await asio::this_coro::executor;
    // The route's cancellation (its client went away) reaches the import: its calls stop and
    // their connections close; an OpenCCU import still logs out.
    auto [thrown, outcome] = co_await asio::co_spawn(executor, std::move(import), asio::as_tuple(asio::use_awaitable));
    if (thrown) co_return error_response(400, std::string(abnormal_end));
    if (!outcome) co_return error_response(400, std::move(outcome.error()));
    co_return json_response(support::sorted_json(*outcome));
}
#pragma GCC diagnostic pop

}  // namespace orvessa::server
