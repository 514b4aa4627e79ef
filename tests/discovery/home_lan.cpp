/*
 * Builds a two-namespace network for tests and collects what a host sweep decides in it. The
 * constructor configures both ends through external commands, and a failing setup command throws.
 * The coroutine then runs on the caller's executor and drains the finished sweep into a vector.
 */
#include "discovery/home_lan.hpp"

#include <boost/asio/this_coro.hpp>

#include <cstdlib>
#include <stdexcept>

namespace orvessa::discovery::testing {
namespace {

// Output is discarded, so the command text in the exception is the only clue to a failure.
void shell(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        throw std::runtime_error("command failed: " + command);
    }
}

}  // namespace

boost::asio::awaitable<std::vector<HostPresence::Decision>> swept_decisions(std::vector<std::string> hosts) {
    const auto executor = co_await boost::asio::this_coro::executor;
    HostPresence presence(executor, std::move(hosts));
    auto sweeping = presence.sweep();
    // The sweep finishes before the first read, and an empty decision then ends the loop.
    co_await std::move(sweeping);
    std::vector<HostPresence::Decision> all;
    std::size_t cursor = 0;
    while (true) {
        auto next = presence.next(cursor);
        const auto decision = co_await std::move(next);
        if (!decision) break;
        all.push_back(*decision);
    }
    co_return all;
}

std::string home_address(int host) { return std::string(HomeLan::prefix) + "." + std::to_string(host); }

HomeLan::HomeLan(const std::vector<int>& live, const std::vector<int>& dropping) {
    const auto in_computer = "ip -n " + computer_.name() + " ";
    const auto in_lan = "ip -n " + lan_.name() + " ";
    shell(in_computer + "link add home0 type veth peer name home1 netns " + lan_.name());
    shell(in_computer + "addr add " + computer + "/24 dev home0");
    shell(in_computer + "link set home0 up");
    // Comes after the link is up, because a route through a downed device is rejected.
    shell(in_computer + "route add 224.0.0.0/4 dev home0");
    for (const int host : live) shell(in_lan + "addr add " + home_address(host) + "/24 dev home1");
    shell(in_lan + "link set home1 up");
    if (dropping.empty() || std::system("command -v nft >/dev/null 2>&1") != 0) return;
    std::string addresses;
    for (const int host : dropping) addresses += (addresses.empty() ? "" : ", ") + home_address(host);
    shell("ip netns exec " + lan_.name() + " nft add table ip home");
    shell("ip netns exec " + lan_.name() +
        " nft add chain ip home input '{ type filter hook input priority 0; policy accept; }'");
    // Only TCP is dropped, and ARP does not pass an ip table, so these hosts still look present.
    shell("ip netns exec " + lan_.name() + " nft add rule ip home input ip daddr '{ " + addresses +
        " }' meta l4proto tcp drop");
    drops_ = true;
}

}  // namespace orvessa::discovery::testing
