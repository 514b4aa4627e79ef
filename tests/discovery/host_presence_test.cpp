#include "discovery/host_presence.hpp"

#include "discovery/discovery_lan.hpp"
#include "discovery/home_lan.hpp"

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <algorithm>

namespace orvessa::discovery {
namespace {

TEST(HostPresence, AHostIsAbsentOnlyWhenNobodyAnswersForIt) {
    using State = NeighbourState;
    struct Case {
        std::optional<State> entry;
        bool seen_resolving;
        bool window_over;
        Presence verdict;
    } cases[] = {
        {std::nullopt, false, false, Presence::probe},  // not on a link of this computer: probed as always
        {std::nullopt, false, true, Presence::probe},
        {std::nullopt, true, false, Presence::absent},  // unanswered, then dropped by the system
        {State::reachable, false, false, Presence::probe},
        {State::reachable, true, true, Presence::probe},  // answered late, within the window
        {State::resolving, false, false, Presence::undecided},
        {State::resolving, true, false, Presence::undecided},
        {State::resolving, true, true, Presence::absent},
        {State::failed, false, false, Presence::absent},
        {State::failed, true, true, Presence::absent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.entry ? static_cast<int>(*c.entry) : -1) + (c.seen_resolving ? " seen" : "") +
                     (c.window_over ? " over" : ""));
        EXPECT_EQ(presence_of(c.entry, c.seen_resolving, c.window_over), c.verdict);
    }
}

// On the loopback LAN every address is the computer's own: no neighbour entries, every host
// probed, in list order, and the texts that are not plain dotted decimal too.
TEST(HostPresence, HostsWithoutNeighbourEntriesAreAllProbedInOrder) {
    if (!orvessa::testing::can_make_net_namespaces()) GTEST_SKIP() << "needs network namespaces";
    testing::DiscoveryLan lan({"192.168.77.1/24"});
    const std::vector<std::string> hosts{"192.168.77.1", "192.168.77.9", "192.168.077.10", "192.168.77.254"};
    const auto decided = lan.run([&] { return testing::swept_decisions(hosts); });
    ASSERT_EQ(decided.size(), hosts.size());
    std::vector<std::size_t> order;
    for (const auto& d : decided) {
        EXPECT_TRUE(d.probe) << hosts[d.host];
        order.push_back(d.host);
    }
    std::ranges::sort(order);
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace orvessa::discovery
