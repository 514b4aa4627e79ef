/*
 * Closes connections that wait too long in a request head or body, with one timer per worker.
 * Linking a wait into either list calls arm(), which keeps the earliest deadline; expire() then
 * closes what is overdue and arms the next.
 */
#include "server/serving_workers.hpp"

#include <boost/system/error_code.hpp>

#include <algorithm>
#include <array>

namespace orvessa::server {

Worker::Worker(boost::asio::any_io_executor e, const ServingLimits& limits, Serving& serving)
    : executor(std::move(e)),
      head(limits.head_time_limit, *this),
      body(limits.body_stall_limit, *this),
      serving(serving),
      alarm_(executor) {}

std::size_t Worker::waiting() const { return idle.size() + head.size() + body.size(); }

Worker::Clock::time_point Worker::longest_since() const {
    return std::min({idle.longest_since(), head.longest_since(), body.longest_since()});
}

std::size_t Worker::close_longest_waiting(std::size_t count, Clock::time_point no_later_than) {
    std::array<WaitingConnections*, 3> lists{&idle, &head, &body};
    std::size_t closed = 0;
    for (; closed < count; ++closed) {
        // An empty list reports the maximum, so it is picked only when all are empty; the close
        // then fails and ends the loop.
        auto* longest = *std::ranges::min_element(lists, {}, &WaitingConnections::longest_since);
        if (!longest->close_longest_waiting(no_later_than)) break;
    }
    return closed;
}

void Worker::arm(Clock::time_point deadline) {
    // A later deadline can wait: with the timer set for 10 s, one at 12 s is found by expire() at
    // 10 s.
    if (deadline >= armed_for_) return;
    armed_for_ = deadline;
    alarm_.expires_at(deadline);
    alarm_.async_wait([self = self](boost::system::error_code ec) {
        if (ec) return;  // set again for an earlier deadline, or gone
        if (auto worker = self.lock()) worker->expire();
    });
}

void Worker::expire() {
    // Reset first, or arm() would find the next deadline later than the one just passed and not
    // set the timer.
    armed_for_ = Clock::time_point::max();
    const auto now = Clock::now();
    const auto next = std::min(head.close_expired(now), body.close_expired(now));
    if (next != Clock::time_point::max()) arm(next);
}

}  // namespace orvessa::server
