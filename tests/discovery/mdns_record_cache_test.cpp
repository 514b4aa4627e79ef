/*
 * Feeds the record cache single DNS records with explicit times, so lifetimes are tested without
 * sleeping. The helpers build the PTR, SRV, TXT and A records of one service; a test inserts them
 * in a chosen order and asks the cache to resolve the instance. The answer is either the complete
 * service or the questions still to be sent, and missing() and resolved() each read one of these
 * two sides.
 */
#include "discovery/mdns_record_cache.hpp"

#include <gtest/gtest.h>

namespace orvessa::discovery {
namespace {

using Clock = MdnsRecordCache::Clock;
using std::chrono::seconds;

const DnsName type = dns_name_from_dotted("_airplay._tcp.local.");
// Built from labels, because the first label holds a dot of its own that a dotted string could not
// tell from a separator.
const DnsName instance{{"Mr. Smith's TV", "_airplay", "_tcp", "local"}};
const DnsName host = dns_name_from_dotted("smith-tv.local.");
const Clock::time_point t0{};

// The bool is the cache-flush flag: false for PTR, whose name is shared by the instances of the
// type, true for records with a single owner. A TTL of 0 turns a record into a goodbye.
DnsRecord ptr(std::uint32_t ttl = 4500) { return {type, dns_type::ptr, 1, false, ttl, PtrData{instance}}; }
DnsRecord srv(std::uint32_t ttl = 120) { return {instance, dns_type::srv, 1, true, ttl, SrvData{0, 0, 7000, host}}; }
DnsRecord txt(std::vector<std::string> strings, std::uint32_t ttl = 4500) {
    return {instance, dns_type::txt, 1, true, ttl, TxtData{std::move(strings)}};
}
DnsRecord a(support::Ipv4Address address, bool flush = true, std::uint32_t ttl = 120) {
    return {host, dns_type::a, 1, flush, ttl, address};
}

// Empty both for a resolved service and for an empty list of questions, so a test that must tell
// these apart looks at the variant itself.
std::vector<std::pair<std::uint16_t, std::string>> missing(const MdnsRecordCache& cache) {
    std::vector<std::pair<std::uint16_t, std::string>> out;
    const auto resolved = cache.resolve(instance);
    if (const auto* questions = std::get_if<std::vector<DnsQuestion>>(&resolved)) {
        for (const auto& q : *questions) out.emplace_back(q.type, q.name.text());
    }
    return out;
}

// Null while questions are open. The pointer leads into the variant, so with a temporary argument
// it is good only within the same expression.
const MdnsResolvedService* resolved(const std::variant<MdnsResolvedService, std::vector<DnsQuestion>>& result) {
    return std::get_if<MdnsResolvedService>(&result);
}

TEST(MdnsRecordCache, ResolvesFromRecordsArrivingOneByOneAndAsksForWhatIsMissing) {
    MdnsRecordCache cache;
    cache.insert(ptr(), t0);
    EXPECT_EQ(cache.instances(dns_name_from_dotted("_AirPlay._tcp.local.")), std::vector<DnsName>{instance});
    // There is no A question yet, since the host is known only from the SRV record.
    EXPECT_EQ(missing(cache), (std::vector<std::pair<std::uint16_t, std::string>>{
                                  {dns_type::srv, "Mr. Smith's TV._airplay._tcp.local."},
                                  {dns_type::txt, "Mr. Smith's TV._airplay._tcp.local."}}));
    cache.insert(srv(), t0);
    EXPECT_EQ(missing(cache), (std::vector<std::pair<std::uint16_t, std::string>>{
                                  {dns_type::txt, "Mr. Smith's TV._airplay._tcp.local."},
                                  {dns_type::a, "smith-tv.local."}}));
    // Keys are stored in lower case and the first of equal keys wins, so Model=ignored is dropped.
    // flag gets an empty value, and the string without a key is skipped.
    cache.insert(txt({"model=AppleTV6,2", "Model=ignored", "FN=Den", "flag", "=nokey"}), t0);
    EXPECT_EQ(missing(cache), (std::vector<std::pair<std::uint16_t, std::string>>{{dns_type::a, "smith-tv.local."}}));
    cache.insert(a({192, 168, 77, 22}), t0);
    cache.insert(a({192, 168, 77, 23}), t0);

    const auto result = cache.resolve(instance);
    ASSERT_TRUE(resolved(result));
    EXPECT_EQ(*resolved(result), (MdnsResolvedService{"Mr. Smith's TV._airplay._tcp.local.",
                                                      "Mr. Smith's TV",
                                                      "smith-tv.local.",
                                                      7000,
                                                      {{192, 168, 77, 22}, {192, 168, 77, 23}},
                                                      {{"model", "AppleTV6,2"}, {"fn", "Den"}, {"flag", ""}}}));
}

TEST(MdnsRecordCache, GoodbyesAndExpiryRemoveRecords) {
    MdnsRecordCache cache;
    for (const auto& record : {ptr(), srv(), txt({}), a({192, 168, 77, 22})}) cache.insert(record, t0);
    ASSERT_TRUE(resolved(cache.resolve(instance)));

    cache.insert(a({192, 168, 77, 22}, true, 0), t0 + seconds(1));
    EXPECT_EQ(missing(cache), (std::vector<std::pair<std::uint16_t, std::string>>{{dns_type::a, "smith-tv.local."}}));

    // Heard at 2 with TTL 120, this address lasts until 122, so at 121 only the SRV record has run
    // out.
    cache.insert(a({192, 168, 77, 22}), t0 + seconds(2));
    cache.expire(t0 + seconds(100));
    EXPECT_TRUE(resolved(cache.resolve(instance)));
    cache.expire(t0 + seconds(121));  // SRV heard at 0 with TTL 120
    EXPECT_EQ(missing(cache).front().first, dns_type::srv);

    cache.insert(ptr(0), t0 + seconds(122));
    EXPECT_TRUE(cache.instances(type).empty());
}

TEST(MdnsRecordCache, CacheFlushReplacesOnlyAddressesHeardOverASecondBefore) {
    MdnsRecordCache cache;
    for (const auto& record : {ptr(), srv(), txt({})}) cache.insert(record, t0);
    cache.insert(a({10, 0, 0, 1}), t0);
    cache.insert(a({10, 0, 0, 2}), t0 + std::chrono::milliseconds(500));  // same burst: both stay
    ASSERT_TRUE(resolved(cache.resolve(instance)));
    EXPECT_EQ(resolved(cache.resolve(instance))->addresses, (std::vector<support::Ipv4Address>{{10, 0, 0, 1}, {10, 0, 0, 2}}));

    cache.insert(a({10, 0, 0, 3}, false), t0 + seconds(3));  // shared record: adds
    EXPECT_EQ(resolved(cache.resolve(instance))->addresses.size(), 3u);
    cache.insert(a({10, 0, 0, 2}), t0 + seconds(5));         // flush: drops the others heard before
    EXPECT_EQ(resolved(cache.resolve(instance))->addresses, (std::vector<support::Ipv4Address>{{10, 0, 0, 2}}));
}

TEST(MdnsRecordCache, IgnoresOtherClassesAndAServiceWithoutTarget) {
    MdnsRecordCache cache;
    auto chaos = ptr();
    chaos.rclass = 3;
    cache.insert(chaos, t0);
    EXPECT_TRUE(cache.instances(type).empty());

    cache.insert(ptr(), t0);
    // An empty target names no host, so there is no address to ask for: the instance stays
    // unresolved with no question left.
    cache.insert({instance, dns_type::srv, 1, true, 120, SrvData{0, 0, 7000, DnsName{}}}, t0);
    cache.insert(txt({}), t0);
    const auto result = cache.resolve(instance);
    ASSERT_TRUE(std::holds_alternative<std::vector<DnsQuestion>>(result));
    EXPECT_TRUE(std::get<std::vector<DnsQuestion>>(result).empty());
}

}  // namespace
}  // namespace orvessa::discovery
