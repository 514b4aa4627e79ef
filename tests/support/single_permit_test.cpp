#include "support/single_permit.hpp"

#include <gtest/gtest.h>

namespace orvessa::support {
namespace {

TEST(SinglePermit, OneHolderAtATimeAcrossCopies) {
    const SinglePermit permit;
    const SinglePermit other_handle = permit;
    {
        auto held = permit.try_acquire();
        ASSERT_TRUE(held.has_value());
        EXPECT_FALSE(other_handle.try_acquire().has_value());
        EXPECT_FALSE(permit.try_acquire().has_value());

        // Moving the holder keeps the permit taken; the moved-from one gives nothing back.
        auto moved = std::move(*held);
        held.reset();
        EXPECT_FALSE(other_handle.try_acquire().has_value());
    }
    auto again = other_handle.try_acquire();
    EXPECT_TRUE(again.has_value());
}

TEST(SinglePermit, AssigningOverAHolderReleasesWhatItHeld) {
    const SinglePermit first;
    const SinglePermit second;
    auto a = first.try_acquire();
    auto b = second.try_acquire();
    ASSERT_TRUE(a && b);
    *a = std::move(*b);  // a now holds the second permit; the first is free again
    EXPECT_TRUE(first.try_acquire().has_value());
    EXPECT_FALSE(second.try_acquire().has_value());
}

}  // namespace
}  // namespace orvessa::support
