#pragma once

#include "support/ipv4_address.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvessa::discovery {

// A DNS-SD service instance with everything needed to reach it.
struct MdnsResolvedService {
    std::string full_name;      // instance, service type and domain: "Living Room._airplay._tcp.local."
    std::string instance_name;  // the instance label alone, dots and all: "Living Room"
    std::string host_name;      // the SRV target: "living-room.local."
    std::uint16_t port = 0;
    std::vector<support::Ipv4Address> addresses;  // IPv4, in the order they arrived
    // TXT key/value pairs, keys in ASCII lower case (DNS-SD keys ignore case), the first of
    // repeated keys kept; a key written without "=" has an empty value.
    std::map<std::string, std::string> txt;

    friend bool operator==(const MdnsResolvedService&, const MdnsResolvedService&) = default;
};

// Browses DNS-SD service types. Every call returns at once; the network work (questions out,
// answers in) is done while `serve` is awaited, on the awaiting coroutine's executor, and the
// other calls are made on that executor too. One user at a time: whoever holds the querier
// serves it for as long as it browses. A platform querier may stand in for the multicast one.
class MdnsQuerier {
public:
    virtual ~MdnsQuerier() = default;

    // Serves the querier until the awaiting coroutine cancels the wait; it never ends by itself.
    // Costs no thread: the querier's sockets and timers are waited for on that executor.
    virtual boost::asio::awaitable<void> serve() = 0;

    // Starts browsing a service type such as "_airplay._tcp.local.". Browsing a type again
    // starts it afresh.
    virtual std::expected<void, std::string> browse(std::string_view service_type) = 0;

    // The next instance resolved for a browsed type, or none when nothing is pending. An
    // instance comes again whenever what is known of it changes.
    virtual std::optional<MdnsResolvedService> take_resolved(std::string_view service_type) = 0;

    // Stops browsing a type; what was pending for it is dropped.
    virtual void stop_browse(std::string_view service_type) = 0;

    // Calls `resolved` on the serving executor whenever `take_resolved` has something new for a
    // browsed type, so that a reader can wait instead of asking again and again; an empty
    // function stops the calls. The reader takes what was pending before it set the handler.
    virtual void on_resolved(std::function<void()> resolved) = 0;
};

}  // namespace orvessa::discovery
