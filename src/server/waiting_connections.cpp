/*
 * Keeps waits in a doubly linked list ordered by start time, so that the oldest is at the front
 * and closing it needs no search. link() and unlink() are the only places that change the list,
 * and they also publish its size and oldest start time for other threads.
 */
#include "server/waiting_connections.hpp"

#include <boost/system/error_code.hpp>

namespace orvessa::server {

void WaitingConnections::Wait::renew() {
    // A wait that close() has taken out stays out, since its socket is closed.
    if (!listed_) return;
    list_.unlink(*this);
    since_ = Clock::now();
    list_.link(*this);
}

bool WaitingConnections::close_longest_waiting(Clock::time_point no_later_than) {
    if (first_ == nullptr || first_->since_ > no_later_than) return false;
    close(*first_);
    return true;
}

// With a limit of 10 s and waits begun at 0 s and 4 s, a call at 10 s closes the first and returns
// 14 s.
WaitingConnections::Clock::time_point WaitingConnections::close_expired(Clock::time_point now) {
    while (first_ != nullptr && first_->since_ + limit_ <= now) close(*first_);
    return first_ != nullptr ? first_->since_ + limit_ : Clock::time_point::max();
}

void WaitingConnections::close(Wait& wait) {
    // Unlinking moves `first_` on, which lets the loop in close_expired() advance, and clears
    // `listed_`, so the destructor of the wait does not unlink it twice.
    unlink(wait);
    boost::system::error_code ignored;
    wait.socket_.close(ignored);
}

void WaitingConnections::link(Wait& wait) {
    wait.previous_ = last_;
    wait.next_ = nullptr;
    (last_ != nullptr ? last_->next_ : first_) = &wait;
    last_ = &wait;
    wait.listed_ = true;
    if (first_ == &wait) longest_since_.store(wait.since_, std::memory_order_relaxed);
    size_.store(size_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (alarm_ != nullptr) alarm_->arm(first_->since_ + limit_);
}

void WaitingConnections::unlink(Wait& wait) {
    (wait.previous_ != nullptr ? wait.previous_->next_ : first_) = wait.next_;
    (wait.next_ != nullptr ? wait.next_->previous_ : last_) = wait.previous_;
    wait.listed_ = false;
    // The node still holds its old neighbours; no previous one means it was the oldest, so the
    // published start time changes.
    if (wait.previous_ == nullptr) {
        longest_since_.store(first_ != nullptr ? first_->since_ : Clock::time_point::max(),
                             std::memory_order_relaxed);
    }
    size_.store(size_.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
}

}  // namespace orvessa::server
