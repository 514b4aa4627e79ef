#include "platform/secure_random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <span>

namespace orvessa::platform {
namespace {

bool all_zero(std::span<const unsigned char> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](unsigned char byte) { return byte == 0; });
}

// 600 bytes take more than one call where a call gives at most 256: every part is filled,
// the short last one too (random bytes of that length are all zero with no real chance).
TEST(SecureRandom, FillsEveryPartOfALongBufferAndNeverTheSameTwice) {
    std::array<unsigned char, 600> first{};
    std::array<unsigned char, 600> second{};
    ASSERT_EQ(fill_secure_random(first), 0);
    ASSERT_EQ(fill_secure_random(second), 0);
    const std::span<const unsigned char> bytes{first};
    EXPECT_FALSE(all_zero(bytes.subspan(0, 256)));
    EXPECT_FALSE(all_zero(bytes.subspan(256, 256)));
    EXPECT_FALSE(all_zero(bytes.subspan(512)));
    EXPECT_NE(first, second);
    EXPECT_EQ(fill_secure_random({}), 0);
}

}  // namespace
}  // namespace orvessa::platform
