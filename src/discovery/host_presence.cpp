/*
 * Sends an empty datagram to each host whose text parses as an address, then polls the system's
 * neighbour table and sorts the hosts into those to probe and those absent. `sweep` runs
 * `watch_neighbours` and then decides whatever it left open, so a host gets one entry in
 * `decisions_`. Readers walk that growing list through `next`, each with its own cursor, and sleep
 * on `changed_` until `publish` cancels it. The list and `complete_` have no lock, which is why
 * writer and readers must share one executor.
 */
#include "discovery/host_presence.hpp"

#include "platform/socket.hpp"
#include "support/ipv4_address.hpp"
#include "platform/unique_fd.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace orvessa::discovery {

namespace asio = boost::asio;

namespace {

constexpr std::uint16_t discard_port = 9;
// Room for one queued empty datagram per host while the system asks for its address.
constexpr int send_buffer_bytes = 1 << 20;

// True when the system took the datagram: `sendto` gives the number of bytes sent, 0 for an empty
// payload, and -1 on failure. `MSG_DONTWAIT` turns a full send buffer into such a failure instead
// of blocking the executor's thread.
bool send_empty_datagram(int socket, const support::Ipv4Address& address) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(discard_port);
    std::memcpy(&to.sin_addr.s_addr, address.data(), address.size());
    return ::sendto(socket, nullptr, 0, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
}

}  // namespace

// `undecided` comes only from a resolving entry inside the window, so once `window_over` is true
// each call gives a final verdict and the polling loop ends.
Presence presence_of(std::optional<NeighbourState> entry, bool seen_resolving, bool window_over) {
    if (!entry) return seen_resolving ? Presence::absent : Presence::probe;
    switch (*entry) {
    case NeighbourState::reachable: return Presence::probe;
    case NeighbourState::failed: return Presence::absent;
    case NeighbourState::resolving: return window_over ? Presence::absent : Presence::undecided;
    }
    return Presence::probe;
}

HostPresence::HostPresence(asio::any_io_executor executor, std::vector<std::string> hosts, Sweep sweep)
    : hosts_(std::move(hosts)), mode_(sweep), changed_(executor, asio::steady_timer::time_point::max()) {
    if (mode_ == Sweep::neighbours) return;
    for (std::size_t i = 0; i < hosts_.size(); ++i) decide(i, true);
    complete_ = true;
}

asio::awaitable<void> HostPresence::sweep() {
    if (complete_) co_return;
    try {
        auto watching = watch_neighbours();
        co_await std::move(watching);
    } catch (...) {
        // Cancelled or failed: the hosts not decided yet are probed, as without a sweep.
    }
    // `watch_neighbours` may have stopped partway, so hosts already in `decisions_` are marked
    // first; deciding one again would hand it to each reader twice.
    std::vector<bool> decided(hosts_.size());
    for (const auto& decision : decisions_) decided[decision.host] = true;
    for (std::size_t i = 0; i < hosts_.size(); ++i) {
        if (!decided[i]) decide(i, true);
    }
    // Must be set before `publish`: a woken reader at the end of the list would otherwise wait
    // again, with nothing left to wake it.
    complete_ = true;
    publish();
}

asio::awaitable<void> HostPresence::watch_neighbours() {
    struct Pending {
        std::size_t host;
        support::Ipv4Address address;
        bool seen_resolving = false;
    };
    std::vector<Pending> pending;
    {
        const platform::UniqueFd socket(platform::open_socket(AF_INET, SOCK_DGRAM, 0));
        if (socket.get() >= 0) {
            ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDBUF, &send_buffer_bytes, sizeof send_buffer_bytes);
        }
        for (std::size_t i = 0; i < hosts_.size(); ++i) {
            const auto address = support::parse_ipv4(hosts_[i]);
            // A host text that is not plain dotted decimal, or a datagram that cannot be sent,
            // leaves the host to its probe.
            if (socket.get() >= 0 && address && send_empty_datagram(socket.get(), *address)) {
                pending.push_back({i, *address});
            } else {
                decide(i, true);
            }
        }
    }
    const auto start = std::chrono::steady_clock::now();
    const auto executor = co_await asio::this_coro::executor;
    asio::steady_timer tick(executor);
    while (!pending.empty()) {
        // Taken before the table is read, so the verdict that closes the window rests on entries
        // read after the deadline.
        const bool window_over = std::chrono::steady_clock::now() - start >= presence_window;
        const auto table = platform::read_ipv4_neighbours();
        std::erase_if(pending, [&](Pending& p) {
            std::optional<NeighbourState> entry;
            if (table) {
                const auto found = table->find(p.address);
                if (found != table->end()) entry = found->second;
            }
            // Without a table all pending hosts become probes in this pass, which empties the
            // list.
            const auto verdict = table ? presence_of(entry, p.seen_resolving, window_over) : Presence::probe;
            if (verdict == Presence::undecided) {
                p.seen_resolving = true;
                return false;
            }
            decide(p.host, verdict == Presence::probe);
            return true;
        });
        publish();
        if (pending.empty()) break;
        tick.expires_after(presence_poll);
        auto waiting = tick.async_wait(asio::use_awaitable);
        co_await std::move(waiting);
    }
}

// The state is tested again after each wake-up, because `publish` runs on every poll even when
// nothing was decided.
asio::awaitable<std::optional<HostPresence::Decision>> HostPresence::next(std::size_t& cursor) {
    while (cursor == decisions_.size() && !complete_) {
        // Woken with operation_aborted whenever decisions are published.
        auto waiting = changed_.async_wait(asio::as_tuple(asio::use_awaitable));
        co_await std::move(waiting);
    }
    if (cursor == decisions_.size()) co_return std::nullopt;
    co_return decisions_[cursor++];
}

}  // namespace orvessa::discovery
