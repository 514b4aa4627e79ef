#include "discovery/multicast_dns_querier.hpp"

#include "discovery/dns_message.hpp"
#include "discovery/mdns_record_cache.hpp"
#include "support/unique_fd.hpp"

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
#include <deque>
#include <map>
#include <set>
#include <utility>

namespace orvessa::discovery {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t mdns_port = 5353;
constexpr in_addr_t mdns_group = 0xE00000FB;  // 224.0.0.251
// A follow-up question waits this long first, so records still on their way in further
// packets of the same answer can arrive; it is asked again at most once a second.
constexpr auto follow_up_delay = std::chrono::milliseconds(20);
constexpr auto follow_up_repeat = std::chrono::seconds(1);
// PTR questions repeat after 1, 2, 4… seconds, at most a minute apart.
constexpr auto first_browse_interval = std::chrono::seconds(1);
constexpr auto max_browse_interval = std::chrono::seconds(60);
// Questions go out in packets of at most this size, which fits any ordinary link.
constexpr std::size_t max_query_size = 1400;
constexpr std::size_t max_pending_per_browse = 1024;
constexpr int max_packets_per_wake = 256;
constexpr int max_dropped_packets = 4096;

std::string failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool set_option(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// Indexes of the interfaces that are up, multicast-capable and hold an IPv4 address.
std::set<int> multicast_interfaces() {
    std::set<int> indexes;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return indexes;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_MULTICAST) == 0) continue;
        if (const unsigned index = ::if_nametoindex(entry->ifa_name); index != 0) indexes.insert(static_cast<int>(index));
    }
    ::freeifaddrs(list);
    return indexes;
}

std::string question_key(const DnsQuestion& question) {
    return question.name.key() + '/' + std::to_string(question.type);
}

std::size_t wire_size(const DnsQuestion& question) {
    std::size_t size = 1 + 4;
    for (const auto& label : question.name.labels) size += label.size() + 1;
    return size;
}

class MulticastDnsQuerier final : public MdnsQuerier {
public:
    explicit MulticastDnsQuerier(support::UniqueFd socket) : socket_(std::move(socket)) { refresh_interfaces(); }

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
        DnsQuestion question{dns_name_from_dotted(service_type), dns_type::ptr};
        if (question.name.labels.empty() || !encode_dns_query({&question, 1})) {
            return std::unexpected("not a service type name: " + std::string(service_type));
        }
        auto key = question.name.key();
        browses_.insert_or_assign(std::move(key), Browse{std::move(question.name), {}, {}, Clock::now(),
                                                         first_browse_interval});
        if (wake_ != nullptr) wake_->cancel();  // its first question is due now
        return {};
    }

    std::optional<MdnsResolvedService> take_resolved(std::string_view service_type) override {
        const auto browse = browses_.find(dns_name_from_dotted(service_type).key());
        if (browse == browses_.end() || browse->second.pending.empty()) return std::nullopt;
        auto service = std::move(browse->second.pending.front());
        browse->second.pending.pop_front();
        return service;
    }

    void stop_browse(std::string_view service_type) override {
        browses_.erase(dns_name_from_dotted(service_type).key());
        if (browses_.empty()) {
            // Nothing is kept from one browsing session to the next, so a device that left
            // without a goodbye is not reported from old records.
            cache_.clear();
            follow_ups_.clear();
        }
    }

private:
    struct Browse {
        DnsName type;
        std::deque<MdnsResolvedService> pending;
        std::map<std::string, MdnsResolvedService> reported;  // by instance key, as last handed out
        Clock::time_point next_query;
        Clock::duration interval;
    };

    // Asks what is due, then waits for answers or for the next question's turn, over and over
    // until cancelled. Answers that arrived while nobody served the querier are stale: they
    // are dropped before the first question goes out.
    asio::awaitable<void> answer_and_ask(udp::socket& socket, asio::steady_timer& wake) {
        drop_queued();
        for (;;) {
            const auto now = Clock::now();
            if (!browses_.empty()) {
                cache_.expire(now);
                if (auto questions = due_questions(now); !questions.empty()) send(questions);
            }
            wake.expires_at(next_wake().value_or(asio::steady_timer::time_point::max()));
            auto readable = socket.async_wait(udp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
            auto due = wake.async_wait(asio::as_tuple(asio::use_awaitable));
            auto first = std::move(readable) || std::move(due);
            const auto woke = co_await std::move(first);
            if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
            if (woke.index() != 0) continue;
            const auto messages = receive();
            const auto arrived = Clock::now();
            for (const auto& message : messages) {
                if (browses_.empty()) break;
                for (const auto* section : {&message.answers, &message.authorities, &message.additionals}) {
                    for (const auto& record : *section) cache_.insert(record, arrived);
                }
            }
        }
    }

    // The earliest time something is due, or none when nothing is browsed.
    std::optional<Clock::time_point> next_wake() const {
        if (browses_.empty()) return std::nullopt;
        auto next = Clock::now() + std::chrono::seconds(1);  // records expire meanwhile
        for (const auto& [key, browse] : browses_) next = std::min(next, browse.next_query);
        for (const auto& [key, due] : follow_ups_) next = std::min(next, due);
        return next;
    }

    // Empties the socket's queue without looking at what it held (bounded, so that a flood
    // cannot keep it busy).
    void drop_queued() {
        unsigned char scrap[1];
        for (int i = 0; i < max_dropped_packets; ++i) {
            if (::recv(socket_.get(), scrap, sizeof scrap, MSG_DONTWAIT | MSG_TRUNC) < 0 && errno != EINTR) return;
        }
    }

    // Drains the socket: responses from port 5353 that parse, each at most 9000 bytes.
    std::vector<DnsMessage> receive() {
        std::vector<DnsMessage> messages;
        std::vector<unsigned char> buffer(max_mdns_packet);
        for (int i = 0; i < max_packets_per_wake; ++i) {
            sockaddr_in from{};
            iovec part{buffer.data(), buffer.size()};
            msghdr header{};
            header.msg_name = &from;
            header.msg_namelen = sizeof from;
            header.msg_iov = &part;
            header.msg_iovlen = 1;
            const ssize_t size = ::recvmsg(socket_.get(), &header, MSG_DONTWAIT);
            if (size < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if ((header.msg_flags & MSG_TRUNC) != 0) continue;
            if (from.sin_family != AF_INET || ntohs(from.sin_port) != mdns_port) continue;
            auto message = parse_dns_message({buffer.data(), static_cast<std::size_t>(size)});
            // Responses only, with opcode 0 and no error code; queries of others are not answers.
            if (!message || !message->is_response() || (message->flags & 0x780F) != 0) continue;
            messages.push_back(std::move(*message));
        }
        return messages;
    }

    // Hands out what resolved and collects the questions due now: PTR questions of browses
    // whose turn has come, and follow-ups for what the known instances still lack.
    std::vector<DnsQuestion> due_questions(Clock::time_point now) {
        std::vector<DnsQuestion> questions;
        std::map<std::string, Clock::time_point> still_missing;
        for (auto& [key, browse] : browses_) {
            if (browse.next_query <= now) {
                questions.push_back({browse.type, dns_type::ptr});
                browse.next_query = now + browse.interval;
                browse.interval = std::min<Clock::duration>(browse.interval * 2, max_browse_interval);
            }
            const auto instances = cache_.instances(browse.type);
            // An instance the cache has dropped (a goodbye, an expired record) is forgotten here
            // too, so instances that come and go cannot grow this map past what the cache holds;
            // one that comes back is handed out again.
            std::set<std::string> known;
            for (const auto& instance : instances) known.insert(instance.key());
            std::erase_if(browse.reported, [&](const auto& entry) { return !known.contains(entry.first); });
            for (const auto& instance : instances) {
                auto resolved = cache_.resolve(instance);
                if (auto* service = std::get_if<MdnsResolvedService>(&resolved)) {
                    auto& reported = browse.reported[instance.key()];
                    if (reported != *service && browse.pending.size() < max_pending_per_browse) {
                        reported = *service;
                        browse.pending.push_back(std::move(*service));
                    }
                    continue;
                }
                for (auto& question : std::get<std::vector<DnsQuestion>>(resolved)) {
                    auto question_id = question_key(question);
                    if (still_missing.contains(question_id)) continue;
                    const auto known = follow_ups_.find(question_id);
                    auto due = known == follow_ups_.end() ? now + follow_up_delay : known->second;
                    if (due <= now) {
                        questions.push_back(std::move(question));
                        due = now + follow_up_repeat;
                    }
                    still_missing.emplace(std::move(question_id), due);
                }
            }
        }
        follow_ups_ = std::move(still_missing);
        return questions;
    }

    // Joins the group on interfaces that came up and forgets those that went away.
    void refresh_interfaces() {
        const auto present = multicast_interfaces();
        std::erase_if(joined_, [&](int index) { return !present.contains(index); });
        for (const int index : present) {
            if (joined_.contains(index)) continue;
            ip_mreqn request{};
            request.imr_multiaddr.s_addr = htonl(mdns_group);
            request.imr_ifindex = index;
            if (::setsockopt(socket_.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0 ||
                errno == EADDRINUSE) {
                joined_.insert(index);
            }
        }
    }

    // Multicasts the questions on every joined interface, naming the interface each time (a
    // namespace or host without a multicast default route could not send otherwise).
    void send(const std::vector<DnsQuestion>& questions) {
        refresh_interfaces();
        std::vector<std::vector<unsigned char>> packets;
        std::vector<DnsQuestion> batch;
        std::size_t batch_size = 12;
        const auto flush = [&] {
            if (batch.empty()) return;
            if (auto packet = encode_dns_query(batch)) packets.push_back(std::move(*packet));
            batch.clear();
            batch_size = 12;
        };
        for (const auto& question : questions) {
            if (batch_size + wire_size(question) > max_query_size) flush();
            batch.push_back(question);
            batch_size += wire_size(question);
        }
        flush();

        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(mdns_port);
        group.sin_addr.s_addr = htonl(mdns_group);
        for (const int index : joined_) {
            ip_mreqn outgoing{};
            outgoing.imr_ifindex = index;
            if (::setsockopt(socket_.get(), IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing) != 0) continue;
            for (const auto& packet : packets) {
                ::sendto(socket_.get(), packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&group),
                         sizeof group);
            }
        }
    }

    support::UniqueFd socket_;
    asio::steady_timer* wake_ = nullptr;  // while served: the wait for the next question's turn
    MdnsRecordCache cache_;
    std::map<std::string, Browse> browses_;                   // by type key
    std::map<std::string, Clock::time_point> follow_ups_;     // missing record question → when due
    std::set<int> joined_;
};

}  // namespace

std::expected<std::unique_ptr<MdnsQuerier>, std::string> start_multicast_dns_querier() {
    support::UniqueFd socket{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (socket.get() < 0) return std::unexpected(failure("cannot open the mDNS socket"));
    // Both reuse options before bind, so the socket shares port 5353 with a system responder
    // whichever of the two the responder set.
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
