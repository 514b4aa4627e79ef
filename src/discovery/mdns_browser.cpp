/*
 * Decides which multicast questions are due and queues the service instances that have resolved.
 * `receive` only stores records in `cache_`; `advance` does the rest: it expires records, lets
 * `due_questions` resolve instances and collect questions, packs these into queries and works out
 * the next wake time. Resolved instances wait in their browse's `pending` queue for
 * `take_resolved`. Times come from the caller, and a new browse asks nothing until `advance` is
 * called.
 */
#include "discovery/mdns_browser.hpp"

#include <algorithm>
#include <set>
#include <utility>
#include <variant>

namespace orvessa::discovery {
namespace {

// The type is part of the key because one instance name can lack both its SRV and its TXT record,
// each with its own due time.
std::string question_key(const DnsQuestion& question) {
    return question.name.key() + '/' + std::to_string(question.type);
}

// The uncompressed size: a length byte per label, the closing zero byte, and four bytes for type
// and class. `_http._tcp.local.` takes 6 + 5 + 6 + 1 + 4 = 22.
std::size_t wire_size(const DnsQuestion& question) {
    std::size_t size = 1 + 4;
    for (const auto& label : question.name.labels) size += label.size() + 1;
    return size;
}

// The questions as queries of at most `max_size` bytes each, in order.
std::vector<std::vector<unsigned char>> query_packets(const std::vector<DnsQuestion>& questions, std::size_t max_size) {
    constexpr std::size_t header_size = 12;
    std::vector<std::vector<unsigned char>> packets;
    std::vector<DnsQuestion> batch;
    std::size_t batch_size = header_size;
    const auto flush = [&] {
        if (batch.empty()) return;
        if (auto packet = encode_dns_query(batch)) packets.push_back(std::move(*packet));
        batch.clear();
        batch_size = header_size;
    };
    for (const auto& question : questions) {
        if (batch_size + wire_size(question) > max_size) flush();
        batch.push_back(question);
        batch_size += wire_size(question);
    }
    flush();
    return packets;
}

}  // namespace

std::expected<void, std::string> MdnsBrowser::browse(std::string_view service_type, Clock::time_point now) {
    DnsQuestion question{dns_name_from_dotted(service_type), dns_type::ptr};
    // A trial encoding checks the name here, so that a bad one is refused before it enters the
    // schedule.
    if (question.name.labels.empty() || !encode_dns_query({&question, 1})) {
        return std::unexpected("not a service type name: " + std::string(service_type));
    }
    auto key = question.name.key();
    // Replacing the entry also drops `pending` and `reported`, so instances still in the cache are
    // handed out anew.
    browses_.insert_or_assign(std::move(key), Browse{std::move(question.name), {}, {}, now, first_browse_interval});
    return {};
}

void MdnsBrowser::stop_browse(std::string_view service_type) {
    // Follow-ups of the stopped type vanish at the next `advance`, which rebuilds that map from
    // the types still browsed.
    browses_.erase(dns_name_from_dotted(service_type).key());
    if (browses_.empty()) {
        cache_.clear();
        follow_ups_.clear();
    }
}

void MdnsBrowser::receive(const DnsMessage& message, Clock::time_point now) {
    if (browses_.empty()) return;
    // The mask covers the opcode and the response code: flags 0x8400 pass, 0x8403 do not.
    if (!message.is_response() || (message.flags & 0x780F) != 0) return;
    for (const auto* section : {&message.answers, &message.authorities, &message.additionals}) {
        for (const auto& record : *section) cache_.insert(record, now);
    }
}

MdnsBrowser::Next MdnsBrowser::advance(Clock::time_point now) {
    if (browses_.empty()) return {};
    cache_.expire(now);
    // `due_questions` runs first and moves each due time it serves past `now`, so the minimum
    // taken below always lies in the future.
    Next next{query_packets(due_questions(now), max_query_size), now + max_sleep};
    for (const auto& [key, browse] : browses_) next.wake = std::min(*next.wake, browse.next_query);
    for (const auto& [key, due] : follow_ups_) next.wake = std::min(*next.wake, due);
    return next;
}

std::optional<MdnsResolvedService> MdnsBrowser::take_resolved(std::string_view service_type) {
    const auto browse = browses_.find(dns_name_from_dotted(service_type).key());
    if (browse == browses_.end() || browse->second.pending.empty()) return std::nullopt;
    auto service = std::move(browse->second.pending.front());
    browse->second.pending.pop_front();
    return service;
}

// Hands out what resolved and collects the questions due now: PTR questions of browses whose
// turn has come, and follow-ups for what the known instances still lack.
std::vector<DnsQuestion> MdnsBrowser::due_questions(Clock::time_point now) {
    std::vector<DnsQuestion> questions;
    std::map<std::string, Clock::time_point> still_missing;
    for (auto& [key, browse] : browses_) {
        if (browse.next_query <= now) {
            questions.push_back({browse.type, dns_type::ptr});
            // Counted from `now`, not from the missed due time, so a late wake-up causes no burst.
            // Started at 0 s, questions go out at 0, 1, 3, 7, 15, 31, 63 and 123 s.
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
                // With a full queue `reported` stays as it was, so the instance still counts as
                // changed and is tried again at the next `advance`.
                if (reported != *service && browse.pending.size() < max_pending_per_browse) {
                    reported = *service;
                    browse.pending.push_back(std::move(*service));
                    ++handed_out_;
                }
                continue;
            }
            for (auto& question : std::get<std::vector<DnsQuestion>>(resolved)) {
                auto question_id = question_key(question);
                // Instances on the same host can lack the same address record; the question is
                // scheduled once for all of them.
                if (still_missing.contains(question_id)) continue;
                const auto known_follow_up = follow_ups_.find(question_id);
                // A question first missed at 0 ms is due at 20 ms, and once sent there, again at
                // 1020 ms.
                auto due = known_follow_up == follow_ups_.end() ? now + follow_up_delay : known_follow_up->second;
                if (due <= now) {
                    questions.push_back(std::move(question));
                    due = now + follow_up_repeat;
                }
                still_missing.emplace(std::move(question_id), due);
            }
        }
    }
    // Only what is still missing was copied over, so follow-ups that have been answered end here.
    follow_ups_ = std::move(still_missing);
    return questions;
}

}  // namespace orvessa::discovery
