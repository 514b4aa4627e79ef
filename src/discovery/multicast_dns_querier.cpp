#include "discovery/multicast_dns_querier.hpp"

#include "discovery/dns_message.hpp"
#include "discovery/mdns_browser.hpp"
#include "platform/multicast.hpp"
#include "platform/socket.hpp"
#include "platform/unique_fd.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <utility>

namespace orvessa::discovery {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using asio::ip::udp;
using Clock = MdnsBrowser::Clock;

constexpr std::uint16_t mdns_port = 5353;
const asio::ip::address_v4 mdns_group{{224, 0, 0, 251}};
constexpr int max_packets_per_wake = 256;
constexpr int max_dropped_packets = 4096;

std::string failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool set_option(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// The interfaces that are up, multicast-capable and hold an IPv4 address, by index, each with
// the first of its addresses.
std::map<unsigned, platform::MulticastInterface> multicast_interfaces() {
    std::map<unsigned, platform::MulticastInterface> interfaces;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return interfaces;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_MULTICAST) == 0) continue;
        const unsigned index = ::if_nametoindex(entry->ifa_name);
        if (index == 0) continue;
        platform::MulticastInterface interface{index, {}};
        const auto& address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        std::memcpy(interface.address.data(), &address.s_addr, interface.address.size());
        interfaces.emplace(index, interface);
    }
    ::freeifaddrs(list);
    return interfaces;
}

// The socket and the interfaces of the browser: what to ask and when is the browser's.
class MulticastDnsQuerier final : public MdnsQuerier {
public:
    explicit MulticastDnsQuerier(platform::UniqueFd socket) : socket_(std::move(socket)) { refresh_interfaces(); }

    asio::awaitable<void> serve() override {
        const auto executor = co_await asio::this_coro::executor;
        // The descriptor stays the querier's: the socket object lends it to this executor while
        // it is served and gives it back, open, however serving ends.
        udp::socket socket(executor);
        boost::system::error_code assigned;
        socket.assign(udp::v4(), socket_.get(), assigned);
        struct Lent {
            udp::socket& socket;
            ~Lent() {
                boost::system::error_code ignored;
                if (socket.is_open()) socket.release(ignored);
            }
        } lent{socket};
        // The descriptor is non-blocking already; Asio must know, or its reads would wait.
        if (!assigned) socket.non_blocking(true, assigned);
        asio::steady_timer wake(executor);
        wake_ = &wake;
        struct Unset {
            asio::steady_timer*& wake;
            ~Unset() { wake = nullptr; }
        } unset{wake_};

        bool failed = static_cast<bool>(assigned);
        if (!failed) {
            try {
                co_await answer_and_ask(socket, wake);
                co_return;  // cancelled
            } catch (const std::exception&) {
                // Out of memory or a failing library call: the querier falls silent, scans find
                // nothing, and serving still lasts until it is cancelled.
                failed = true;
            }
        }
        const auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) co_return;
        wake.expires_at(asio::steady_timer::time_point::max());
        co_await wake.async_wait(asio::as_tuple(asio::use_awaitable));
    }

    std::expected<void, std::string> browse(std::string_view service_type) override {
        auto started = browser_.browse(service_type, Clock::now());
        if (started && wake_ != nullptr) wake_->cancel();  // its first question is due now
        return started;
    }

    std::optional<MdnsResolvedService> take_resolved(std::string_view service_type) override {
        return browser_.take_resolved(service_type);
    }

    void stop_browse(std::string_view service_type) override { browser_.stop_browse(service_type); }

    void on_resolved(std::function<void()> resolved) override { resolved_ = std::move(resolved); }

private:
    // Sends what the browser asks for, then waits for answers or for its next wake, over and
    // over until cancelled. Answers that arrived while nobody served the querier are stale:
    // they are dropped before the first question goes out.
    asio::awaitable<void> answer_and_ask(udp::socket& socket, asio::steady_timer& wake) {
        drop_queued(socket);
        for (;;) {
            const auto handed_out = browser_.handed_out();
            auto next = browser_.advance(Clock::now());
            if (!next.packets.empty()) send(socket, next.packets);
            if (browser_.handed_out() != handed_out && resolved_) resolved_();
            wake.expires_at(next.wake.value_or(asio::steady_timer::time_point::max()));
            auto readable = socket.async_wait(udp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
            auto due = wake.async_wait(asio::as_tuple(asio::use_awaitable));
            auto first = std::move(readable) || std::move(due);
            const auto woke = co_await std::move(first);
            if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
            if (woke.index() != 0) continue;
            const auto messages = receive(socket);
            const auto arrived = Clock::now();
            for (const auto& message : messages) browser_.receive(message, arrived);
        }
    }

    // Empties the socket's queue without looking at what it held (bounded, so that a flood
    // cannot keep it busy).
    static void drop_queued(udp::socket& socket) {
        unsigned char scrap[1];
        for (int i = 0; i < max_dropped_packets; ++i) {
            boost::system::error_code error;
            socket.receive(asio::buffer(scrap), 0, error);
            if (error && error != asio::error::interrupted) return;
        }
    }

    // Drains the socket: the messages from port 5353 that parse, each at most 9000 bytes. One
    // byte more is read, so that a larger datagram shows as one cut short and is dropped.
    static std::vector<DnsMessage> receive(udp::socket& socket) {
        std::vector<DnsMessage> messages;
        std::vector<unsigned char> buffer(max_mdns_packet + 1);
        for (int i = 0; i < max_packets_per_wake; ++i) {
            udp::endpoint sender;
            boost::system::error_code error;
            const std::size_t size = socket.receive_from(asio::buffer(buffer), sender, 0, error);
            if (error == asio::error::interrupted) continue;
            if (error) break;
            if (size > max_mdns_packet || !sender.address().is_v4() || sender.port() != mdns_port) continue;
            if (auto message = parse_dns_message({buffer.data(), size})) messages.push_back(std::move(*message));
        }
        return messages;
    }

    // Joins the group on interfaces that came up and forgets those that went away.
    void refresh_interfaces() {
        const auto present = multicast_interfaces();
        std::erase_if(joined_, [&](const auto& joined) { return !present.contains(joined.first); });
        for (const auto& [index, interface] : present) {
            // A member still; its address is taken anew, as the BSD forms send by address.
            if (const auto at = joined_.find(index); at != joined_.end()) {
                at->second = interface;
                continue;
            }
            const int joining = platform::join_multicast_group(socket_.get(), mdns_group.to_bytes(), interface);
            if (joining == 0 || joining == EADDRINUSE) joined_.emplace(index, interface);
        }
    }

    // Multicasts the packets on every joined interface, naming the interface each time (a
    // namespace or host without a multicast default route could not send otherwise).
    void send(udp::socket& socket, const std::vector<std::vector<unsigned char>>& packets) {
        refresh_interfaces();
        const udp::endpoint group{mdns_group, mdns_port};
        for (const auto& [index, interface] : joined_) {
            if (!platform::send_multicast_on(socket_.get(), interface)) continue;
            for (const auto& packet : packets) {
                boost::system::error_code ignored;
                socket.send_to(asio::buffer(packet), group, 0, ignored);
            }
        }
    }

    platform::UniqueFd socket_;
    asio::steady_timer* wake_ = nullptr;  // while served: the wait for the browser's next wake
    MdnsBrowser browser_;
    std::function<void()> resolved_;
    std::map<unsigned, platform::MulticastInterface> joined_;  // by index
};

}  // namespace

std::expected<std::unique_ptr<MdnsQuerier>, std::string> start_multicast_dns_querier() {
    platform::UniqueFd socket{platform::open_socket(AF_INET, SOCK_DGRAM, 0, true)};
    if (socket.get() < 0) return std::unexpected(failure("cannot open the mDNS socket"));
    // Both reuse options before bind, so the socket shares port 5353 with a system responder
    // whichever of the two the responder set (on the BSDs and macOS, whose mDNSResponder holds
    // the port, SO_REUSEPORT is the one that lets sockets share a multicast port).
    if (!set_option(socket.get(), SOL_SOCKET, SO_REUSEADDR, 1) || !set_option(socket.get(), SOL_SOCKET, SO_REUSEPORT, 1)) {
        return std::unexpected(failure("cannot share port 5353"));
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(mdns_port);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        return std::unexpected(failure("cannot bind port 5353"));
    }
    if (!set_option(socket.get(), IPPROTO_IP, IP_MULTICAST_TTL, 255) ||
        !set_option(socket.get(), IPPROTO_IP, IP_MULTICAST_LOOP, 1)) {
        return std::unexpected(failure("cannot set up multicast"));
    }
    return std::make_unique<MulticastDnsQuerier>(std::move(socket));
}

}  // namespace orvessa::discovery
