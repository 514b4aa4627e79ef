#include "platform/usable_cores.hpp"

#include <gtest/gtest.h>

#include <sched.h>

#include <thread>

namespace orvessa::platform {
namespace {

// Pinned to one core (as taskset would pin the bridge), the Linux flavour counts that core
// only; the posix flavour, with no mask to read, counts the machine's.
TEST(UsableCores, FollowTheAffinityMaskOnLinuxOnly) {
    cpu_set_t saved;
    ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
    if (CPU_COUNT(&saved) < 2) GTEST_SKIP() << "needs two cores to pin to one";
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int core = 0; core < CPU_SETSIZE; ++core) {
        if (CPU_ISSET(core, &saved)) {
            CPU_SET(core, &one);
            break;
        }
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const auto pinned = usable_cores();
    ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(pinned, ORVESSA_PLATFORM_POSIX ? std::thread::hardware_concurrency() : 1u);
    EXPECT_EQ(usable_cores(), ORVESSA_PLATFORM_POSIX ? std::thread::hardware_concurrency()
                                                     : static_cast<unsigned>(CPU_COUNT(&saved)));
}

}  // namespace
}  // namespace orvessa::platform
