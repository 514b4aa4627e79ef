#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace orvessa::discovery {

// Probe connections (host probes and description fetches) open at once in the whole bridge.
// With every run's sockets counted here, 32 runs at once stay far below 1,024 descriptors.
inline constexpr std::size_t max_probe_sockets = 256;

// A bound on the probe sockets open at once, shared by every discovery run in the process and
// by all the threads they run on. A run takes a permit before it opens a probe connection and
// gives it back when the connection is closed. While the bound is reached, the runs that wait
// take turns: each freed permit goes to the next waiting run after the one served last, so a
// run that asks for many permits cannot hold back one that asks for a few, and within one run
// the waits are served in the order they were made. Every copy of the handle is the same bound.
class ProbeSockets {
    struct Core;

public:
    // One probe socket's share of the bound, given back when destroyed.
    class Permit {
    public:
        Permit(Permit&&) noexcept = default;
        // Swaps, so that the permit held before is given back when `other` is destroyed.
        Permit& operator=(Permit&& other) noexcept {
            std::swap(core_, other.core_);
            return *this;
        }
        ~Permit();

    private:
        friend struct ProbeSockets::Core;
        explicit Permit(std::shared_ptr<Core> core) : core_(std::move(core)) {}
        std::shared_ptr<Core> core_;
    };

    // What one run asks of the bound; the waits of one share are one turn among the runs.
    class Share {
    public:
        // Waits for a permit, without a thread, and resumes on the caller's executor (never
        // inline); none when the wait was cancelled (per-operation cancellation of any type).
        boost::asio::awaitable<std::optional<Permit>> acquire();

    private:
        friend class ProbeSockets;
        Share(std::shared_ptr<Core> core, std::uint64_t id) : core_(std::move(core)), id_(id) {}
        std::shared_ptr<Core> core_;
        std::uint64_t id_;
    };

    explicit ProbeSockets(std::size_t limit = max_probe_sockets);

    // A share for a new run.
    Share share() const;

    // Permits held now, and the most ever held at once.
    std::size_t in_use() const;
    std::size_t most_in_use() const;

private:
    std::shared_ptr<Core> core_;
};

// The bound of the bridge process, `max_probe_sockets`.
ProbeSockets& bridge_probe_sockets();

}  // namespace orvessa::discovery
