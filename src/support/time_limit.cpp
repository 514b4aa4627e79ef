#include "support/time_limit.hpp"

#include "support/race_timer.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

namespace orvessa::support {

namespace asio = boost::asio;

asio::awaitable<Checked<boost::json::object>> within(asio::awaitable<Checked<boost::json::object>> operation,
                                                     std::chrono::milliseconds limit, std::string_view too_slow) {
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto outcome = co_await race_timer(std::move(operation), timer, TimerEnds::at_expiry_or_cancellation);
    if (!outcome) co_return fail(too_slow);
    co_return std::move(*outcome);
}

}  // namespace orvessa::support
