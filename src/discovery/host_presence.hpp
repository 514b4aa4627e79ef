#pragma once

#include "platform/neighbour_table.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orvessa::discovery {

using platform::NeighbourState;

// How long a host on the link may take to answer for its link-layer address before it counts
// as absent (the system itself gives up after three requests a second apart), and how often
// the neighbour table is read meanwhile.
inline constexpr std::chrono::milliseconds presence_window{3000};
inline constexpr std::chrono::milliseconds presence_poll{50};

enum class Presence { undecided, probe, absent };

// The verdict on one host after a datagram was sent to it, from its neighbour entry now and
// whether an entry was seen being resolved before: a host that never had an entry is not
// resolved on a link of this computer (the computer itself, a host behind a router, an unknown
// kind of link) and is probed; one whose link-layer address is known is probed; one that
// nobody answered for, or still nobody once the window is over, or whose unanswered entry the
// system has since dropped, is absent: a connection to it could only time out.
Presence presence_of(std::optional<NeighbourState> entry, bool seen_resolving, bool window_over);

// Which hosts of a run are worth probing, decided once for all of the run's sources. A sweep
// sends one empty UDP datagram to each host (the discard port, 9), which makes the system ask
// the link for the hosts' addresses, and then reads the neighbour table until every host is
// decided: the hosts that answer within milliseconds first, the absent ones at the end of the
// window. Without a readable table every host is probed. Used on one executor only.
class HostPresence {
public:
    struct Decision {
        std::size_t host;  // index into the host list
        bool probe;        // false: absent, not worth a connection
    };
    enum class Sweep { neighbours, none };

    // With `Sweep::none` every host is decided at once, to be probed, in list order.
    HostPresence(boost::asio::any_io_executor executor, std::vector<std::string> hosts,
                 Sweep sweep = Sweep::neighbours);

    std::size_t size() const { return hosts_.size(); }
    const std::string& host(std::size_t index) const { return hosts_[index]; }

    // Decides every host; returns when all are decided. Does nothing with `Sweep::none`.
    // Never throws: what fails leaves the hosts still undecided to be probed.
    boost::asio::awaitable<void> sweep();

    // The decision at `cursor` (each reader keeps one, from 0), advancing it; waits while it
    // is not made yet; none once every decision has been handed to this reader.
    boost::asio::awaitable<std::optional<Decision>> next(std::size_t& cursor);

private:
    boost::asio::awaitable<void> watch_neighbours();
    void decide(std::size_t host, bool probe) { decisions_.push_back({host, probe}); }
    void publish() { changed_.cancel(); }

    std::vector<std::string> hosts_;
    Sweep mode_;
    std::vector<Decision> decisions_;  // in the order they were made
    bool complete_ = false;
    boost::asio::steady_timer changed_;  // never expires; cancelled to wake the readers
};

}  // namespace orvessa::discovery
