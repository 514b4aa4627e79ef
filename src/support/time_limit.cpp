/*
 * Races an operation against a timer on the caller's executor; the operation's own outcome,
 * success or failure, passes through unchanged if it finishes first.
 */
#include "support/time_limit.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvessa::support {

namespace asio = boost::asio;

asio::awaitable<Checked<boost::json::object>> within(asio::awaitable<Checked<boost::json::object>> operation,
                                                     std::chrono::milliseconds limit, std::string_view too_slow) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    // as_tuple makes a cancelled wait yield its error code instead of throwing, and index 1 below
    // means the timer won.
    auto outcome = co_await (std::move(operation) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (outcome.index() == 1) co_return fail(too_slow);
    co_return std::move(std::get<0>(outcome));
}

}  // namespace orvessa::support
