#include "discovery/deduplicate.hpp"
#include "support/ipv4_address.hpp"

#include <gtest/gtest.h>

namespace orvessa::discovery {
namespace {

TEST(Deduplicate, KeepsFirstPerAddressAndSourceThenSortsNumerically) {
    // The address ending in .10 appears three times as ROKU, and the port is not part of the key,
    // so the entry on 9999 is dropped like the one from ssdp. Its ADB-DEVICE entry stays because
    // the source differs.
    const std::vector<DiscoveryResult> collected{
        {"192.168.1.10", "8060", "from mdns", "ROKU"},
        {"192.168.1.9", "80", "receiver", "DENON"},
        {"192.168.1.10", "8060", "from ssdp", "ROKU"},
        {"192.168.1.10", "5555", "ADB device 192.168.1.10", "ADB-DEVICE"},
        {"192.168.1.10", "9999", "from probe", "ROKU"},
        {"192.168.1.100", "80", "x", "DENON"},
        {"not-an-address", "1", "odd", "ZIDOO"},
        {"192.168.001.5", "1", "padded", "ROKU"},
        {"192.168.1.9", "80", "second", "DENON"},
    };
    // By number .9 comes before .10, while as text it would come after it. Entries with equal
    // addresses are ordered by source, so ADB-DEVICE precedes ROKU.
    const std::vector<DiscoveryResult> expected{
        // Unreadable addresses count as 0.0.0.0 and are ordered by source.
        {"192.168.001.5", "1", "padded", "ROKU"},
        {"not-an-address", "1", "odd", "ZIDOO"},
        {"192.168.1.9", "80", "receiver", "DENON"},
        {"192.168.1.10", "5555", "ADB device 192.168.1.10", "ADB-DEVICE"},
        {"192.168.1.10", "8060", "from mdns", "ROKU"},
        {"192.168.1.100", "80", "x", "DENON"},
    };
    EXPECT_EQ(deduplicate(collected), expected);
}

TEST(Ipv4Address, StrictDottedDecimalAndPrivateRanges) {
    EXPECT_EQ(support::parse_ipv4("192.168.1.20"), (support::Ipv4Address{192, 168, 1, 20}));
    EXPECT_EQ(support::parse_ipv4("0.0.0.0"), (support::Ipv4Address{0, 0, 0, 0}));
    for (const char* bad : {"192.168.1", "192.168.1.2.3", "192.168.01.2", "192.168.+1.2", "1.2.3.256", "1.2.3.", "",
                            "1..2.3", " 1.2.3.4", "1.2.3.4 "}) {
        EXPECT_FALSE(support::parse_ipv4(bad).has_value()) << bad;
    }
    // Decimal without leading zeros, whole and up to the last octet.
    const struct {
        support::Ipv4Address address;
        std::string_view text;
        std::string_view prefix;
    } texts[] = {{{192, 168, 1, 20}, "192.168.1.20", "192.168.1"},
                 {{0, 0, 0, 0}, "0.0.0.0", "0.0.0"},
                 {{10, 0, 7, 255}, "10.0.7.255", "10.0.7"},
                 {{255, 255, 255, 1}, "255.255.255.1", "255.255.255"}};
    for (const auto& t : texts) {
        EXPECT_EQ(support::dotted(t.address), t.text);
        EXPECT_EQ(support::dotted_prefix(t.address), t.prefix) << t.text;
    }
    struct Case {
        support::Ipv4Address address;
        bool is_private;
    } cases[] = {{{10, 1, 2, 3}, true},    {{172, 16, 0, 1}, true},    {{172, 31, 255, 1}, true},
                 {{172, 15, 0, 1}, false}, {{172, 32, 0, 1}, false},   {{192, 168, 0, 1}, true},
                 {{192, 169, 0, 1}, false}, {{100, 64, 0, 1}, false}, {{11, 0, 0, 1}, false}};
    for (const auto& c : cases) EXPECT_EQ(support::is_private_ipv4(c.address), c.is_private) << support::dotted(c.address);
}

}  // namespace
}  // namespace orvessa::discovery
