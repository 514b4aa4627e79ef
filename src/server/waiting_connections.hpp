#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>

namespace orvessa::server {

// One worker's connections that wait on their client, longest waiting first: for their next
// request, or in the middle of a request head or body. Without descriptors left (or at the cap
// on connections) the bridge could accept nobody, not even a /health call, for as long as such
// clients hold their connections; so then the connections that have waited longest are closed,
// as HTTP lets a server close an idle connection at any time, and one whose client has not sent
// its request yet is no better. A WebSocket stream or a connection whose request is being
// handled is never closed this way.
//
// A list with a time limit also closes every connection that waited longer than that: the
// worker's alarm goes off at the earliest deadline. The limit is the same for every wait of a
// list and a wait is linked at the end, so the list is in the order of its deadlines.
//
// A connection stays on the worker that serves it, so the list is only ever touched on that
// worker's thread: a wait links a node of its own into the list, without a lock or an allocation.
// Other workers read only how many wait and since when the longest has waited, to choose whose
// connections to close.
class WaitingConnections {
public:
    using Clock = std::chrono::steady_clock;

    // Told of the earliest deadline of a list whenever a wait is linked into it.
    class Alarm {
    public:
        virtual void arm(Clock::time_point deadline) = 0;

    protected:
        ~Alarm() = default;
    };

    // One connection's wait on its client, listed for the time of that wait.
    class Wait {
    public:
        Wait(WaitingConnections& list, boost::asio::ip::tcp::socket& socket)
            : list_(list), socket_(socket), since_(Clock::now()) {
            list_.link(*this);
        }
        ~Wait() {
            if (listed_) list_.unlink(*this);
        }
        Wait(const Wait&) = delete;
        Wait& operator=(const Wait&) = delete;

        // The client sent something: its wait begins again, at the end of the list.
        void renew();

    private:
        friend class WaitingConnections;
        WaitingConnections& list_;
        boost::asio::ip::tcp::socket& socket_;
        Clock::time_point since_;
        Wait* previous_ = nullptr;
        Wait* next_ = nullptr;
        bool listed_ = false;
    };

    WaitingConnections() = default;
    // A list whose waits are closed `limit` after they began, with `alarm` told of each deadline.
    WaitingConnections(Clock::duration limit, Alarm& alarm) : limit_(limit), alarm_(&alarm) {}

    // Closes the longest waiting connection if it began to wait at `no_later_than` or before;
    // false when there is none. Runs on the worker's own thread, where it is suspended in its
    // read.
    bool close_longest_waiting(Clock::time_point no_later_than);

    // Closes every connection whose time is up at `now`; returns the next deadline of the list
    // (Clock's maximum when none waits).
    Clock::time_point close_expired(Clock::time_point now);

    // How many wait now, and since when the longest of them has waited (Clock's maximum when
    // none does); read by other workers, so only hints there.
    std::size_t size() const { return size_.load(std::memory_order_relaxed); }
    Clock::time_point longest_since() const { return longest_since_.load(std::memory_order_relaxed); }

private:
    void close(Wait& wait);
    void link(Wait& wait);
    void unlink(Wait& wait);

    Clock::duration limit_ = Clock::duration::max();
    Alarm* alarm_ = nullptr;
    Wait* first_ = nullptr;
    Wait* last_ = nullptr;
    std::atomic<std::size_t> size_{0};
    std::atomic<Clock::time_point> longest_since_{Clock::time_point::max()};
};

}  // namespace orvessa::server
