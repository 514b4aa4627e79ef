#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace orvessa::support {

// Wakes the coroutines of one executor that wait for something to change: a waiter checks its
// condition, waits, and checks again when woken. Waking only reaches those waiting at that
// moment, which is enough because no coroutine of the executor runs between a waiter's check
// and the start of its wait.
class WakeUp {
public:
    explicit WakeUp(boost::asio::any_io_executor executor);

    // Wakes every coroutine waiting now.
    void notify_all();

    // Waits for the next notify_all. A waiter that is cancelled meanwhile throws
    // operation_aborted instead of returning.
    boost::asio::awaitable<void> wait();

private:
    boost::asio::steady_timer timer_;
};

}  // namespace orvessa::support
