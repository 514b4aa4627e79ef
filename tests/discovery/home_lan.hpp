#pragma once

#include "discovery/discovery_lan.hpp"
#include "fixtures/net_namespace.hpp"

#include "discovery/host_presence.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

namespace orvessa::discovery::testing {

using orvessa::testing::NetNamespace;

// A LAN built as a home network is: the computer's namespace reaches the LAN's namespace over
// a veth pair, and the LAN owns only its live addresses, so an absent address answers no ARP
// and a connection to it can only time out (on the loopback LAN of DiscoveryLan every address
// of the /24 is local and refuses at once). The computer is 192.168.77.2/24 and routes
// multicast over the link; `live` are the last octets of the LAN's hosts; those in `dropping`
// also drop every TCP packet that reaches them (nftables in the LAN, when `nft` is installed).
class HomeLan {
public:
    static constexpr const char* prefix = "192.168.77";
    static constexpr const char* computer = "192.168.77.2";

    HomeLan(const std::vector<int>& live, const std::vector<int>& dropping = {});

    // Where the bridge side runs.
    const NetNamespace& computer_ns() const { return computer_; }
    // Where the devices live: construct their fakes inside it.
    const NetNamespace& lan_ns() const { return lan_; }
    // Whether the dropping hosts drop (nft was there to set it up).
    bool drops() const { return drops_; }

    // Runs a coroutine to its end on a fresh io_context driven by the calling thread inside the
    // computer's namespace.
    template <class Factory>
    auto run(Factory make) const {
        return run_inside(computer_, make);
    }

private:
    NetNamespace computer_;
    NetNamespace lan_;
    bool drops_ = false;
};

// "192.168.77." + host.
std::string home_address(int host);

// Every decision a sweep of `hosts` makes, in order (a coroutine for the namespace's run).
boost::asio::awaitable<std::vector<HostPresence::Decision>> swept_decisions(std::vector<std::string> hosts);

}  // namespace orvessa::discovery::testing
