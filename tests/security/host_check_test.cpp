/*
 * Checks that a host value passes only as the loopback address with port 38950, apart from outer
 * blanks and tabs, and that other values give the same 403 refusal.
 */
#include "security/host_check.hpp"

#include <gtest/gtest.h>

namespace orvessa::security {
namespace {

TEST(ValidateHost, AcceptsOnlyTheLoopbackAddressWithThePort) {
    for (const char* host : {"127.0.0.1:38950", " 127.0.0.1:38950\t"}) {
        EXPECT_TRUE(validate_host(host).has_value()) << host;
    }
    const support::Refusal refusal{403, "Forbidden bridge host"};
    for (const char* host : {"", "localhost:38950", "LOCALHOST:38950", "127.0.0.1", "[::1]:38950",
                             "127.0.0.1:38951", "127.0.0.1:389500", "127.0.0.2:38950",
                             "127.0.0.1:38950.evil.example", "evil.example"}) {
        const auto result = validate_host(host);
        // Ends the test at the first wrongly accepted host, since error() needs a failed result.
        ASSERT_FALSE(result.has_value()) << host;
        EXPECT_EQ(result.error(), refusal) << host;
    }
}

}  // namespace
}  // namespace orvessa::security
