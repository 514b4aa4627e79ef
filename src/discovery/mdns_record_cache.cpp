/*
 * Stores mDNS records by owner name and joins them into complete services. insert files each
 * record under its owner's key, expire removes what has run out, and instances and resolve read
 * what is left. The two readers do not look at expiry times, so expire has to run before them for
 * current answers. insert, expire and clear keep pointers_ equal to the PTR records held in
 * owners_, and an owner left without records is erased.
 */
#include "discovery/mdns_record_cache.hpp"

#include "support/text.hpp"

#include <algorithm>

namespace orvessa::discovery {
namespace {

// Limits that keep a hostile responder from exhausting memory; a home network stays far below.
constexpr std::size_t max_owners = 2048;
constexpr std::size_t max_pointers_per_type = 512;
constexpr std::size_t max_addresses_per_host = 32;

// Splits at the first "=": "Path=a=b" gives key "path" with value "a=b", and "=x" is skipped for
// its empty key. emplace leaves an existing key alone, which keeps the first of repeated keys.
std::map<std::string, std::string> txt_properties(const TxtData& txt) {
    std::map<std::string, std::string> properties;
    for (const auto& entry : txt.strings) {
        const auto equals = entry.find('=');
        const auto key = std::string_view(entry).substr(0, equals);
        if (key.empty()) continue;
        const std::string value = equals == std::string::npos ? std::string() : entry.substr(equals + 1);
        properties.emplace(support::ascii_lower(key), value);
    }
    return properties;
}

// The same name ignoring ASCII case, as equal keys say, but without building the keys: every
// PTR record is compared with all those its owner holds, which a flood makes many.
bool same_name(const DnsName& a, const DnsName& b) {
    return std::ranges::equal(a.labels, b.labels, support::iequals_ascii);
}

// Sets `item` to `value`, or removes it on a goodbye.
template <class T, class Timed>
void set_or_clear(std::optional<Timed>& item, const T& value, std::uint32_t ttl,
                  MdnsRecordCache::Clock::time_point now) {
    if (ttl == 0) {
        item.reset();
    } else {
        // The new value replaces the old one whole, so an owner holds one SRV and one TXT, the
        // last heard.
        item = Timed{value, now, now + std::chrono::seconds(ttl)};
    }
}

// Refreshes `value` in `items`, adds it (within `limit`), or removes it on a goodbye.
template <class T, class Timed, class Same>
void merge(std::vector<Timed>& items, const T& value, std::uint32_t ttl, MdnsRecordCache::Clock::time_point now,
           std::size_t limit, Same same) {
    const auto found = std::ranges::find_if(items, [&](const Timed& item) { return same(item.value, value); });
    if (ttl == 0) {
        if (found != items.end()) items.erase(found);
        return;
    }
    const auto expires = now + std::chrono::seconds(ttl);
    if (found != items.end()) {
        // A refresh changes only the times. The item keeps its place, so the list stays in order
        // of first arrival, and the limit does not apply to it.
        found->received = now;
        found->expires = expires;
    } else if (items.size() < limit) {
        items.push_back(Timed{value, now, expires});
    }
}

}  // namespace

void MdnsRecordCache::insert(const DnsRecord& record, Clock::time_point now) {
    if (record.rclass != dns_class_in || std::holds_alternative<std::monostate>(record.data)) return;
    auto key = record.name.key();
    auto owner = owners_.find(key);
    if (owner == owners_.end()) {
        // A goodbye for an unknown owner has nothing to remove, and a full map turns away new
        // owners while known ones are still updated.
        if (record.ttl == 0 || owners_.size() >= max_owners) return;
        owner = owners_.emplace(std::move(key), Owner{}).first;
    }
    Owner& entry = owner->second;
    if (const auto* ptr = std::get_if<PtrData>(&record.data)) {
        const std::size_t held = entry.pointers.size();
        // Once the total is reached the limit becomes 0: new pointers are refused, but held ones
        // can still be refreshed or removed.
        merge(entry.pointers, ptr->target, record.ttl, now, pointers_ < max_pointers ? max_pointers_per_type : 0,
              same_name);
        // merge may add one, remove one or change nothing, so the total is corrected by the size
        // before and after.
        pointers_ = pointers_ - held + entry.pointers.size();
    } else if (const auto* srv = std::get_if<SrvData>(&record.data)) {
        set_or_clear(entry.service, *srv, record.ttl, now);
    } else if (const auto* txt = std::get_if<TxtData>(&record.data)) {
        set_or_clear(entry.text, *txt, record.ttl, now);
    } else if (const auto* address = std::get_if<support::Ipv4Address>(&record.data)) {
        if (record.cache_flush) {
            // Addresses heard within the last second stay, so several flush records of one answer
            // do not push each other out. At 10 s, another address heard at 8.5 s goes and one
            // heard at 9.2 s stays.
            std::erase_if(entry.addresses, [&](const auto& item) {
                return item.value != *address && item.received + std::chrono::seconds(1) < now;
            });
        }
        merge(entry.addresses, *address, record.ttl, now, max_addresses_per_host, std::equal_to<>{});
    }
    // Covers a goodbye that took the last record as well as a fresh owner whose first record was
    // refused by a limit. `entry` dangles after this.
    if (entry.empty()) owners_.erase(owner);
}

void MdnsRecordCache::expire(Clock::time_point now) {
    // The end time itself counts as expired: a record with TTL 120 taken at 0 s is gone at 120 s.
    const auto expired = [now](const auto& item) { return item.expires <= now; };
    for (auto owner = owners_.begin(); owner != owners_.end();) {
        Owner& entry = owner->second;
        pointers_ -= std::erase_if(entry.pointers, expired);
        std::erase_if(entry.addresses, expired);
        if (entry.service && expired(*entry.service)) entry.service.reset();
        if (entry.text && expired(*entry.text)) entry.text.reset();
        // Erasing yields the next iterator, which is why the loop header does not advance.
        owner = entry.empty() ? owners_.erase(owner) : std::next(owner);
    }
}

void MdnsRecordCache::clear() {
    owners_.clear();
    // Must be reset along with the map, or insert would go on counting pointers that no longer
    // exist and refuse new ones early.
    pointers_ = 0;
}

std::vector<DnsName> MdnsRecordCache::instances(const DnsName& service_type) const {
    std::vector<DnsName> names;
    if (const auto owner = owners_.find(service_type.key()); owner != owners_.end()) {
        for (const auto& pointer : owner->second.pointers) names.push_back(pointer.value);
    }
    return names;
}

std::variant<MdnsResolvedService, std::vector<DnsQuestion>> MdnsRecordCache::resolve(const DnsName& instance) const {
    const auto owner = owners_.find(instance.key());
    const Owner* entry = owner == owners_.end() ? nullptr : &owner->second;
    std::vector<DnsQuestion> missing;
    // SRV and TXT are asked for in one round. The address question has to wait for the SRV record,
    // which names the host.
    if (entry == nullptr || !entry->service) missing.push_back({instance, dns_type::srv});
    if (entry == nullptr || !entry->text) missing.push_back({instance, dns_type::txt});
    if (entry == nullptr || !entry->service) return missing;

    const SrvData& srv = entry->service->value;
    // The empty list also discards a TXT question collected above, as no answer could complete
    // this instance.
    if (srv.target.labels.empty()) return std::vector<DnsQuestion>{};
    const auto host = owners_.find(srv.target.key());
    if (host == owners_.end() || host->second.addresses.empty()) missing.push_back({srv.target, dns_type::a});
    // Past this point the SRV, the TXT and at least one address are present, so the accesses below
    // need no further checks.
    if (!missing.empty()) return missing;

    MdnsResolvedService service;
    service.full_name = instance.text();
    service.instance_name = instance.labels.empty() ? std::string() : instance.labels.front();
    service.host_name = srv.target.text();
    service.port = srv.port;
    for (const auto& address : host->second.addresses) service.addresses.push_back(address.value);
    service.txt = txt_properties(entry->text->value);
    return service;
}

}  // namespace orvessa::discovery
