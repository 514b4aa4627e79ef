#include "discovery/discovery_source.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace orvessa::discovery {
namespace {

TEST(DiscoverySource, WireNamesAndTheOrderOfARun) {
    // The names a request may give, in the order a run walks them.
    const std::vector<std::string_view> requestable{
        "ROKU",       "YAMAHA",   "DENON",       "BLUE-OS", "KALEIDESCAPE", "TRINNOV", "ANDROID-TV",
        "ADB-DEVICE", "APPLE-TV", "IR-EXTENDER", "ZIDOO",   "HOMEMATIC-IP", "SYMCON",  "HARMONY-HUB"};
    std::vector<std::string_view> walked;
    for (const auto source : discovery_sources) walked.push_back(wire_name(source));
    EXPECT_EQ(walked, requestable);

    // Every name, the TV-only ones included, reads back as the source it names.
    auto every = requestable;
    for (const std::string_view tv_only : {"LG-WEBOS", "SAMSUNG-TV", "FIRE-OS"}) {
        every.push_back(tv_only);
        const auto source = parse_source(tv_only);
        ASSERT_TRUE(source) << tv_only;
        EXPECT_EQ(std::ranges::find(discovery_sources, *source), discovery_sources.end()) << tv_only;
    }
    for (const auto name : every) {
        const auto source = parse_source(name);
        ASSERT_TRUE(source) << name;
        EXPECT_EQ(wire_name(*source), name);
    }

    // Only the exact text: a request's spelling is normalised before it is compared.
    for (const std::string_view other : {"ALL", "roku", " ROKU", "ROKU ", "ADB_DEVICE", "", "HARMONY"}) {
        EXPECT_FALSE(parse_source(other)) << other;
    }
}

}  // namespace
}  // namespace orvessa::discovery
