/*
 * Takes a snapshot of the kernel's IPv4 neighbour table by requesting a netlink dump and folding
 * its messages into a map from address to state. The reading loop walks the messages of each
 * received part and passes the neighbour entries to take_entry, which classifies them with
 * state_of. The result is all or nothing: a table is returned only once the kernel marks the dump
 * as done.
 */
#include "platform/neighbour_table.hpp"

#include "platform/unique_fd.hpp"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

// Read over rtnetlink (RTM_GETNEIGH, no privilege needed).
namespace orvessa::platform {
namespace {

using Table = std::map<std::array<unsigned char, 4>, NeighbourState>;

NeighbourState state_of(std::uint16_t nud) {
    if (nud & NUD_FAILED) return NeighbourState::failed;
    // NUD_NONE is zero, so no bit test can find it and it needs the equality. A failed entry has
    // already been returned above.
    if ((nud & NUD_INCOMPLETE) != 0 || nud == NUD_NONE) return NeighbourState::resolving;
    return NeighbourState::reachable;  // reachable, stale, delay, probe, permanent, noarp
}

// Adds the entry of one RTM_NEWNEIGH message, if it is IPv4.
void take_entry(const nlmsghdr& header, Table& table) {
    const auto* entry = static_cast<const ndmsg*>(NLMSG_DATA(&header));
    if (header.nlmsg_len < NLMSG_LENGTH(sizeof *entry) || entry->ndm_family != AF_INET) return;
    // What remains after the fixed body is attributes. The length is signed because RTA_NEXT
    // subtracts aligned sizes and may take it below zero, which RTA_OK then rejects.
    auto length = static_cast<int>(header.nlmsg_len - NLMSG_LENGTH(sizeof *entry));
    for (auto* attribute = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(entry) + NLMSG_ALIGN(sizeof *entry));
         RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type != NDA_DST || RTA_PAYLOAD(attribute) != 4) continue;
        std::array<unsigned char, 4> address;
        std::memcpy(address.data(), RTA_DATA(attribute), address.size());
        const auto state = state_of(entry->ndm_state);
        const auto [at, added] = table.emplace(address, state);
        // One address can appear on several interfaces. The entry with the greater NeighbourState
        // wins whatever the dump order, so the order of the enumerators matters here.
        if (!added) at->second = std::max(at->second, state);
    }
}

}  // namespace

std::optional<Table> read_ipv4_neighbours() {
    const UniqueFd socket{::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE)};
    if (socket.get() < 0) return std::nullopt;
    struct {
        nlmsghdr header;
        ndmsg body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETNEIGH;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.ndm_family = AF_INET;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.get(), &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
        return std::nullopt;
    }

    // The dump arrives in parts, each ready when the one before has been read.
    Table table;
    alignas(nlmsghdr) std::array<char, 32768> buffer;
    while (true) {
        const auto received = ::recv(socket.get(), buffer.data(), buffer.size(), 0);
        if (received < 0 && errno == EINTR) continue;
        // The socket does not block, so having nothing to read also ends here, and the entries
        // gathered so far are discarded.
        if (received <= 0) return std::nullopt;
        auto remaining = static_cast<unsigned>(received);
        for (auto* header = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(header, remaining);
             header = NLMSG_NEXT(header, remaining)) {
            if (header->nlmsg_type == NLMSG_DONE) return table;
            if (header->nlmsg_type == NLMSG_ERROR) return std::nullopt;
            if (header->nlmsg_type == RTM_NEWNEIGH) take_entry(*header, table);
        }
    }
}

}  // namespace orvessa::platform
