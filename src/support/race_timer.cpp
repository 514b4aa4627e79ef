#include "support/race_timer.hpp"

#include <boost/asio/multiple_exceptions.hpp>

namespace orvessa::support {

// As Asio's awaitable operator ||: the first side to complete without an exception wins, and
// when both failed, the exception of the first to fail is thrown.
bool race_timer_detail::operation_won(const std::array<std::size_t, 2>& order,
                                      const std::exception_ptr& operation_failure,
                                      const std::exception_ptr& timer_failure) {
    const bool operation_first = order[0] == 0;
    if (!operation_failure && (operation_first || timer_failure)) return true;
    if (!timer_failure) return false;
    throw boost::asio::multiple_exceptions(operation_first ? operation_failure : timer_failure);
}

}  // namespace orvessa::support
