#include "server/controller_import.hpp"

#include "support/json_writer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvessa::server {

// g++ 12 reports Asio's coroutine frame allocator as mismatched once a coroutine awaits a
// spawned task's exception; the frame is allocated and freed by the same class.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<RouteAnswer> answer_import(asio::awaitable<support::Checked<boost::json::object>> import,
                                           std::string_view abnormal_end) {
    auto executor = co_await asio::this_coro::executor;
    auto [thrown, outcome] = co_await asio::co_spawn(
        executor, std::move(import),
        asio::bind_cancellation_slot(asio::cancellation_slot(), asio::as_tuple(asio::use_awaitable)));
    if (thrown) co_return error_response(400, std::string(abnormal_end));
    if (!outcome) co_return error_response(400, std::move(outcome.error()));
    co_return json_response(support::sorted_json(*outcome));
}
#pragma GCC diagnostic pop

}  // namespace orvessa::server
