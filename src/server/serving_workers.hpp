#pragma once

#include "server/serving_limits.hpp"
#include "server/waiting_connections.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace orvessa::server {

struct Serving;

// One serving worker, with its listener's context, the connections it serves that wait on their
// clients, and the number of connections it serves.
class Worker final : public WaitingConnections::Alarm {
public:
    using Clock = WaitingConnections::Clock;

    Worker(boost::asio::any_io_executor e, const ServingLimits& limits, Serving& serving);

    boost::asio::any_io_executor executor;
    WaitingConnections idle;  // waiting for their next request: for as long as the client likes
    WaitingConnections head;  // in a request head: until the head time limit after its first byte
    WaitingConnections body;  // in a request body: until the stall limit after its latest bytes
    std::atomic<std::size_t> connections{0};
    Serving& serving;
    std::weak_ptr<Worker> self;  // set once the worker is shared

    // How many wait on their clients, and since when the longest has waited; hints for other
    // workers.
    std::size_t waiting() const;
    Clock::time_point longest_since() const;

    // Closes up to `count` of the connections that have waited longest, of those waiting since
    // `no_later_than` or before, wherever they wait; returns how many.
    std::size_t close_longest_waiting(std::size_t count, Clock::time_point no_later_than);

    void arm(Clock::time_point deadline) override;

private:
    // Closes the connections whose time is up and sets the alarm for the next deadline.
    void expire();

    boost::asio::steady_timer alarm_;
    Clock::time_point armed_for_ = Clock::time_point::max();
};

// What every worker of one serve() shares: the workers, the limits fitted to the process's
// descriptors, and the connections and event streams open now.
struct Serving {
    explicit Serving(ServingLimits l, std::size_t descriptors) : limits(l), descriptor_limit(descriptors) {}
    const ServingLimits limits;
    const std::size_t descriptor_limit;  // SIZE_MAX when there is none
    std::vector<std::unique_ptr<Worker>> workers;
    std::atomic<std::size_t> connections{0};
    std::atomic<std::size_t> streams{0};

    std::size_t size() const { return workers.size(); }
    Worker& operator[](std::size_t i) const { return *workers[i]; }

    // Takes one of the connections the bridge may hold, or none when all are taken.
    bool claim_connection() {
        if (connections.fetch_add(1, std::memory_order_relaxed) < limits.max_connections) return true;
        connections.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
    // Takes one of the event streams the bridge may hold, or none when all are taken.
    bool claim_stream() {
        if (streams.fetch_add(1, std::memory_order_relaxed) < limits.max_event_streams) return true;
        streams.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
};

// One connection counted with the worker that serves it and among the bridge's connections,
// for as long as it lives; it takes over the connection claimed from Serving before the accept.
class ServedBy {
public:
    explicit ServedBy(std::shared_ptr<Worker> worker) : worker_(std::move(worker)) {
        worker_->connections.fetch_add(1, std::memory_order_relaxed);
    }
    ServedBy(ServedBy&&) = default;
    ~ServedBy() {
        if (!worker_) return;
        worker_->connections.fetch_sub(1, std::memory_order_relaxed);
        worker_->serving.connections.fetch_sub(1, std::memory_order_relaxed);
    }
    Worker& operator*() const { return *worker_; }

private:
    std::shared_ptr<Worker> worker_;
};

// One event stream counted among the bridge's streams while it lives.
class StreamSlot {
public:
    explicit StreamSlot(Serving& serving) : serving_(serving) {}
    ~StreamSlot() { serving_.streams.fetch_sub(1, std::memory_order_relaxed); }
    StreamSlot(const StreamSlot&) = delete;
    StreamSlot& operator=(const StreamSlot&) = delete;

private:
    Serving& serving_;
};

}  // namespace orvessa::server
