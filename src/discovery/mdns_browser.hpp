#pragma once

#include "discovery/dns_message.hpp"
#include "discovery/mdns_querier.hpp"
#include "discovery/mdns_record_cache.hpp"

#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvessa::discovery {

// The schedule of DNS-SD browsing, without a socket or a clock of its own: it is told what
// arrived and what time it is, and says which questions to multicast and when to be woken
// next. The multicast querier drives it over its socket; tests drive it with scripted messages
// and made-up times.
//
// PTR questions for a browsed type go out at once and then after 1, 2, 4… seconds, at most a
// minute apart. For an instance that its records do not yet resolve, the SRV, TXT and A
// questions that would fill it in go out 20 ms after it is first seen (records still on their
// way in further packets of the same answer can arrive meanwhile), and again at most once a
// second while they stay missing. Resolved instances wait for `take_resolved`, at most 1024 a
// type; an instance is handed out again whenever what is known of it changes.
class MdnsBrowser {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr auto follow_up_delay = std::chrono::milliseconds(20);
    static constexpr auto follow_up_repeat = std::chrono::seconds(1);
    static constexpr auto first_browse_interval = std::chrono::seconds(1);
    static constexpr auto max_browse_interval = std::chrono::seconds(60);
    // Records expire while nothing else is due, so a browsing browser wakes at least this often.
    static constexpr auto max_sleep = std::chrono::seconds(1);
    // Questions go out in packets of at most this size, which fits any ordinary link.
    static constexpr std::size_t max_query_size = 1400;
    static constexpr std::size_t max_pending_per_browse = 1024;

    // What the driver does next: multicast `packets` (encoded queries, in order), then wait for
    // messages until `wake`, when `advance` is due again; no `wake` means nothing is browsed and
    // only a call of `browse` makes anything due.
    struct Next {
        std::vector<std::vector<unsigned char>> packets;
        std::optional<Clock::time_point> wake;
    };

    // Starts browsing a service type such as "_airplay._tcp.local.", its first question due at
    // `now`. Browsing a type again starts it afresh. Fails for a name that cannot be asked.
    std::expected<void, std::string> browse(std::string_view service_type, Clock::time_point now);

    // Stops browsing a type; what was pending for it is dropped. When the last type stops, every
    // record heard is forgotten, so a device that left without a goodbye is not reported from
    // old records when browsing starts again.
    void stop_browse(std::string_view service_type);

    bool browsing() const { return !browses_.empty(); }

    // Takes the records of one message heard at `now`: responses with opcode 0 and no error
    // code, from any section. Queries of other listeners, and anything heard while nothing is
    // browsed, are ignored.
    void receive(const DnsMessage& message, Clock::time_point now);

    // Expires records, hands out what resolved and says what to send now and when to wake.
    Next advance(Clock::time_point now);

    // The next instance resolved for a browsed type, or none when nothing is pending.
    std::optional<MdnsResolvedService> take_resolved(std::string_view service_type);

    // How many instances `advance` has handed out in all; it grows whenever something new is
    // pending, so a driver compares it before and after to know whether to tell its reader.
    std::size_t handed_out() const { return handed_out_; }

private:
    struct Browse {
        DnsName type;
        std::deque<MdnsResolvedService> pending;
        std::map<std::string, MdnsResolvedService> reported;  // by instance key, as last handed out
        Clock::time_point next_query;
        Clock::duration interval;
    };

    std::vector<DnsQuestion> due_questions(Clock::time_point now);

    MdnsRecordCache cache_;
    std::map<std::string, Browse> browses_;                // by type key
    std::map<std::string, Clock::time_point> follow_ups_;  // missing record question → when due
    std::size_t handed_out_ = 0;
};

}  // namespace orvessa::discovery
