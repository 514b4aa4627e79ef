#pragma once

#include "fixtures/net_namespace.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvessa::testing {

// Lets multicast flow over the namespace's loopback, which stands in for the LAN: marks it
// multicast-capable and, when asked, routes 224.0.0.0/4 over it. Without the route only a
// sender that names its outgoing interface gets a multicast packet out.
enum class MulticastRoute { none, loopback };
inline void enable_loopback_multicast(const NetNamespace& ns, MulticastRoute route = MulticastRoute::loopback) {
    std::vector<std::string> commands{"ip -n " + ns.name() + " link set lo multicast on"};
    if (route == MulticastRoute::loopback) commands.push_back("ip -n " + ns.name() + " route add 224.0.0.0/4 dev lo");
    for (const auto& command : commands) {
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
            throw std::runtime_error("command failed: " + command);
        }
    }
}

}  // namespace orvessa::testing
