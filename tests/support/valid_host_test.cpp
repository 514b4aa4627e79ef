#include "support/valid_host.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvessa::support {
namespace {

TEST(ValidHost, AcceptsNamesAndDottedAddressesUpToTheirLengthLimits) {
    const std::string piece63(63, 'a');
    // 4 pieces of 63 bytes and 3 dots make 255; trim the last piece to reach exactly 253.
    const std::string host253 = piece63 + "." + piece63 + "." + piece63 + "." + std::string(61, 'b');
    ASSERT_EQ(host253.size(), 253u);
    for (const std::string host : {"192.168.1.20", "symcon.local", "a", "A-1.b2", "x--y", piece63.c_str()}) {
        EXPECT_TRUE(valid_host(host)) << host;
    }
    EXPECT_TRUE(valid_host(host253));
    EXPECT_FALSE(valid_host(host253 + "c"));
}

TEST(ValidHost, RefusesWhatIsNotAPlainHost) {
    const std::string cases[] = {
        "",                      // empty
        std::string(64, 'a'),    // a piece of 64 bytes
        "-symcon.local",         // piece begins with a hyphen
        "symcon-.local",         // piece ends with a hyphen
        "symcon..local",         // doubled dot
        ".symcon",               // leading dot
        "symcon.local.",         // trailing dot
        "sym_con",               // underscore
        "sym con",               // space
        "192.168.1.20:3777",     // port suffix
        "fe80::1",               // IPv6
        "[::1]",                 // bracketed IPv6
        "sch\xC3\xB6n.local",    // non-ASCII
        std::string("a\0b", 3),  // NUL
    };
    for (const auto& host : cases) EXPECT_FALSE(valid_host(host)) << host;
}

}  // namespace
}  // namespace orvessa::support
