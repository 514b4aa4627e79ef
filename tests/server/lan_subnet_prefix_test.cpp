/*
 * Checks the LAN prefix at two levels: a table feeds addresses straight to lan_prefix_of, and
 * detect_lan_subnet_prefix is run against real kernel routes. For each route case a forked child
 * enters an empty network namespace, shapes it with ip commands and writes the detected prefix
 * into a pipe. The parent reads the pipe to its end and then collects the exit status, which tells
 * a refused namespace, where the test is skipped, from a failed setup, where it fails.
 */
#include "server/lan_subnet_prefix.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace orvessa::server {
namespace {

struct PrefixCase {
    std::array<std::uint8_t, 4> address;
    std::optional<std::string> prefix;
};

class LanPrefixOf : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(LanPrefixOf, KeepsThreeOctetsOfUsableAddresses) {
    EXPECT_EQ(lan_prefix_of(GetParam().address), GetParam().prefix);
}

INSTANTIATE_TEST_SUITE_P(
    Rule, LanPrefixOf,
    ::testing::Values(PrefixCase{{192, 168, 1, 23}, "192.168.1"},
                    PrefixCase{{10, 0, 0, 5}, "10.0.0"},
                    PrefixCase{{172, 16, 254, 1}, "172.16.254"},
                    PrefixCase{{255, 255, 255, 255}, "255.255.255"},
                    PrefixCase{{0, 0, 0, 0}, std::nullopt},
                    PrefixCase{{0, 0, 0, 1}, "0.0.0"},
                    PrefixCase{{127, 0, 0, 1}, std::nullopt},
                    PrefixCase{{127, 200, 3, 4}, std::nullopt},
                    PrefixCase{{169, 254, 7, 7}, std::nullopt},
                    PrefixCase{{169, 253, 7, 7}, "169.253.7"},
                    PrefixCase{{168, 254, 7, 7}, "168.254.7"}));

// Exit status of the child when the kernel refuses a new network namespace.
constexpr int no_namespace = 77;

// Runs detect_lan_subnet_prefix in a child process inside a network namespace of its own,
// after `setup` (ip commands) has shaped that namespace. Yields "none" for no prefix, or
// nullopt when the namespace could not be made.
std::optional<std::string> detect_in_namespace(const char* setup) {
    int pipe_ends[2];
    // A failure here yields an empty string and not nullopt, since nullopt would make the caller
    // skip the test.
    if (::pipe(pipe_ends) != 0) {
        ADD_FAILURE() << "pipe failed";
        return "";
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ADD_FAILURE() << "fork failed";
        return "";
    }
    if (child == 0) {
        ::close(pipe_ends[0]);
        // Only the child changes namespace, so the test process keeps its network. It leaves
        // through _exit so that exit handlers and buffered output inherited from the parent do not
        // run twice.
        if (::unshare(CLONE_NEWNET) != 0) ::_exit(no_namespace);
        if (*setup != '\0' && std::system(setup) != 0) ::_exit(1);
        const std::string result = detect_lan_subnet_prefix().value_or("none");
        const bool written =
            ::write(pipe_ends[1], result.data(), result.size()) == ssize_t(result.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(pipe_ends[1]);
    std::string result;
    char buffer[64];
    // The read returns 0 once no write end is open, which is why the parent closes its own copy
    // first; otherwise this loop would never finish.
    for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
        result.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == no_namespace) return std::nullopt;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << setup;
    return result;
}

TEST(DetectLanSubnetPrefix, FollowsTheRouteTowardsTheOutside) {
    const struct {
        const char* setup;
        const char* expected;
    } cases[] = {
        // A fresh namespace has no route at all.
        {"", "none"},
        {"ip link set lo up", "none"},
        {"ip link set lo up && ip addr add 192.168.77.5/24 dev lo && "
         "ip route add default dev lo src 192.168.77.5",
         "192.168.77"},
        {"ip link set lo up && ip addr add 169.254.9.9/16 dev lo && "
         "ip route add default dev lo src 169.254.9.9",
         "none"},
        {"ip link set lo up && ip route add default dev lo src 127.0.0.1", "none"},
    };
    for (const auto& c : cases) {
        const auto result = detect_in_namespace(c.setup);
        // The skip leaves the test at once, so the remaining cases are not tried.
        if (!result) GTEST_SKIP() << "unshare(CLONE_NEWNET) was refused";
        EXPECT_EQ(*result, c.expected) << c.setup;
    }
}

}  // namespace
}  // namespace orvessa::server
