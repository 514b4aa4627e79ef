#pragma once

#include "discovery/dns_message.hpp"
#include "discovery/mdns_querier.hpp"

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvessa::discovery {

// The PTR, SRV, TXT and A records heard in multicast DNS responses, from any section and
// any packet, kept until their TTL runs out. Bounded in size, so a flood of crafted records
// cannot grow it without limit.
class MdnsRecordCache {
public:
    using Clock = std::chrono::steady_clock;

    // PTR records held over all owners. Each owner holds at most 512, but a flood that points
    // many names at new instances would otherwise fill every owner up to that; a home network
    // has a few dozen instances.
    static constexpr std::size_t max_pointers = 4096;

    // Takes one record of a response. Records of other classes and types are ignored; a TTL of 0
    // (a goodbye) removes the record; a cache-flush address replaces the addresses of its host
    // heard more than a second before.
    void insert(const DnsRecord& record, Clock::time_point now);

    // Drops every record whose TTL has run out.
    void expire(Clock::time_point now);

    void clear();

    // The instances the cache knows for a service type (PTR targets), oldest first.
    std::vector<DnsName> instances(const DnsName& service_type) const;

    // The instance resolved from its SRV, its TXT and its host's addresses, or the questions
    // that would fill in what is missing (none when it cannot be completed: an SRV target ".").
    std::variant<MdnsResolvedService, std::vector<DnsQuestion>> resolve(const DnsName& instance) const;

private:
    template <class T>
    struct Timed {
        T value;
        Clock::time_point received;
        Clock::time_point expires;
    };
    struct Owner {
        std::vector<Timed<DnsName>> pointers;
        std::optional<Timed<SrvData>> service;
        std::optional<Timed<TxtData>> text;
        std::vector<Timed<support::Ipv4Address>> addresses;

        bool empty() const { return pointers.empty() && !service && !text && addresses.empty(); }
    };

    std::map<std::string, Owner> owners_;  // by DnsName::key()
    std::size_t pointers_ = 0;             // PTR records over all owners
};

}  // namespace orvessa::discovery
