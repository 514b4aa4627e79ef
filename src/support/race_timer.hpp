#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <cstddef>
#include <exception>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace orvessa::support {

// What ends a race on the timer's side.
enum class TimerEnds {
    // Only the timer's expiry. When the race itself is cancelled, the timer's wait fails and
    // the operation's own outcome (a value, or its exception) decides the race.
    at_expiry,
    // The timer's expiry, and a cancellation of the race as well: a cancelled race gives up as
    // if the time had run out, unless the operation finished first.
    at_expiry_or_cancellation,
};

// What a race tells: the operation's value when it finished first, none when the timer came
// first. An operation without a value tells only whether it finished first.
template <class T>
using RaceOutcome = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

namespace race_timer_detail {

// co_spawn hands on a value beside every exception, so a type that cannot be made without one
// goes through an optional.
template <class T>
constexpr bool spawned_as_optional = !std::is_void_v<T> && !std::is_default_constructible_v<T>;

template <class T>
boost::asio::awaitable<std::optional<T>> as_optional(boost::asio::awaitable<T> operation) {
    co_return std::optional<T>(co_await std::move(operation));
}

template <class T>
auto spawn_operation(const boost::asio::any_io_executor& executor, boost::asio::awaitable<T> operation) {
    if constexpr (spawned_as_optional<T>) {
        return boost::asio::co_spawn(executor, as_optional(std::move(operation)), boost::asio::deferred);
    } else {
        return boost::asio::co_spawn(executor, std::move(operation), boost::asio::deferred);
    }
}

// Whether the operation won, given the order in which both sides completed and how each
// failed; throws when both failed.
bool operation_won(const std::array<std::size_t, 2>& order, const std::exception_ptr& operation_failure,
                   const std::exception_ptr& timer_failure);

// The race's outcome from the results of its group: the order, the operation's exception and
// value (none for void), the timer's exception (and its wait's tuple).
template <class T, class Results>
RaceOutcome<T> decided(Results results) {
    constexpr std::size_t timer_failure = std::is_void_v<T> ? 2 : 3;
    if (!operation_won(std::get<0>(results), std::get<1>(results), std::get<timer_failure>(results))) return {};
    if constexpr (std::is_void_v<T>) {
        return true;
    } else if constexpr (spawned_as_optional<T>) {
        return std::move(std::get<2>(results));
    } else {
        return RaceOutcome<T>(std::in_place, std::move(std::get<2>(results)));
    }
}

}  // namespace race_timer_detail

// Runs `operation` on the caller's executor against the wait for `timer`, whose expiry the
// caller sets (a deadline shared by several races keeps its one expiry). The first to succeed
// wins and the other is cancelled; either way both have completed when the race returns, so
// nothing of the loser outlives it. An operation that fails by an exception does not win: the
// race then goes to the timer, and when the timer's side fails as well, the exception of the
// first to fail is thrown (as boost::asio::multiple_exceptions).
template <class T>
boost::asio::awaitable<RaceOutcome<T>> race_timer(boost::asio::awaitable<T> operation, boost::asio::steady_timer& timer,
                                                  TimerEnds ends) {
    namespace asio = boost::asio;
    using asio::experimental::make_parallel_group;
    using asio::experimental::wait_for_one_success;
    const auto executor = co_await asio::this_coro::executor;
    auto racing = race_timer_detail::spawn_operation(executor, std::move(operation));
    if (ends == TimerEnds::at_expiry) {
        auto expiry = asio::co_spawn(executor, timer.async_wait(asio::use_awaitable), asio::deferred);
        co_return race_timer_detail::decided<T>(co_await make_parallel_group(std::move(racing), std::move(expiry))
                                                    .async_wait(wait_for_one_success(), asio::deferred));
    }
    auto waited = asio::co_spawn(executor, timer.async_wait(asio::as_tuple(asio::use_awaitable)), asio::deferred);
    co_return race_timer_detail::decided<T>(co_await make_parallel_group(std::move(racing), std::move(waited))
                                                .async_wait(wait_for_one_success(), asio::deferred));
}

}  // namespace orvessa::support
