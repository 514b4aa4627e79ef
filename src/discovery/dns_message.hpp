#pragma once

#include "support/ipv4_address.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvessa::discovery {

// A domain name as its labels, each kept whole: an instance label such as "Mr. Smith's TV"
// contains dots of its own and is never split on them.
struct DnsName {
    std::vector<std::string> labels;

    // The labels joined by "." with a final "." ("Living Room._airplay._tcp.local.").
    std::string text() const;
    // The same text for names that differ only in ASCII letter case, distinct otherwise
    // (labels are length-prefixed, so dots inside a label cannot be confused with separators).
    std::string key() const;

    friend bool operator==(const DnsName&, const DnsName&) = default;
};

// Reads a name whose labels hold no dots (a service type such as "_http._tcp.local."), one
// label per dot-separated part; a final "." is optional.
DnsName dns_name_from_dotted(std::string_view dotted);

namespace dns_type {
inline constexpr std::uint16_t a = 1;
inline constexpr std::uint16_t ptr = 12;
inline constexpr std::uint16_t txt = 16;
inline constexpr std::uint16_t srv = 33;
}  // namespace dns_type

inline constexpr std::uint16_t dns_class_in = 1;

// The largest packet a multicast DNS message may fill (a jumbo Ethernet frame).
inline constexpr std::size_t max_mdns_packet = 9000;

struct DnsQuestion {
    DnsName name;
    std::uint16_t type = 0;
    std::uint16_t qclass = dns_class_in;  // the unicast-response bit is not part of it
    bool unicast_response = false;

    friend bool operator==(const DnsQuestion&, const DnsQuestion&) = default;
};

struct PtrData {
    DnsName target;
    friend bool operator==(const PtrData&, const PtrData&) = default;
};

struct SrvData {
    std::uint16_t priority = 0;
    std::uint16_t weight = 0;
    std::uint16_t port = 0;
    DnsName target;
    friend bool operator==(const SrvData&, const SrvData&) = default;
};

// The character strings of a TXT record, empty ones left out: an rdata of length 0 and one
// holding a single zero byte both mean "no strings".
struct TxtData {
    std::vector<std::string> strings;
    friend bool operator==(const TxtData&, const TxtData&) = default;
};

// Record data of the types the querier reads; every other type is kept without its data.
using DnsRecordData = std::variant<std::monostate, support::Ipv4Address, PtrData, SrvData, TxtData>;

struct DnsRecord {
    DnsName name;
    std::uint16_t type = 0;
    std::uint16_t rclass = dns_class_in;  // the cache-flush bit is not part of it
    bool cache_flush = false;
    std::uint32_t ttl = 0;
    DnsRecordData data;

    friend bool operator==(const DnsRecord&, const DnsRecord&) = default;
};

struct DnsMessage {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::vector<DnsQuestion> questions;
    std::vector<DnsRecord> answers;
    std::vector<DnsRecord> authorities;
    std::vector<DnsRecord> additionals;

    bool is_response() const { return (flags & 0x8000) != 0; }
};

// Decodes a DNS message, following compression pointers in names and inside record data.
// Any fault (truncation, a pointer that does not point backwards, a name over 255 bytes, a
// reserved label type, record data that does not fit its type) rejects the whole packet.
std::expected<DnsMessage, std::string> parse_dns_message(std::span<const unsigned char> packet);

// Encodes a query (id 0, no flags) with the given questions, names uncompressed. Fails when a
// name has an empty label, a label over 63 bytes or more than 255 bytes in all.
std::expected<std::vector<unsigned char>, std::string> encode_dns_query(std::span<const DnsQuestion> questions);

}  // namespace orvessa::discovery
