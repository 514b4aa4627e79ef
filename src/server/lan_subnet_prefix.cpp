#include "server/lan_subnet_prefix.hpp"

#include "platform/socket.hpp"
#include "platform/unique_fd.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace orvessa::server {
namespace {

sockaddr_in ipv4_endpoint(const char* address, std::uint16_t port) {
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &endpoint.sin_addr);
    return endpoint;
}

}  // namespace

std::optional<std::string> detect_lan_subnet_prefix() {
    const platform::UniqueFd socket(platform::open_socket(AF_INET, SOCK_DGRAM, 0));
    if (socket.get() < 0) return std::nullopt;

    // Connecting a UDP socket sends nothing; it only makes the system pick the outgoing
    // interface and local address (and bind the socket to it, as it is not bound yet).
    // 192.0.2.1 is in the documentation range.
    const auto remote = ipv4_endpoint("192.0.2.1", 80);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
        return std::nullopt;
    }

    sockaddr_in chosen{};
    socklen_t length = sizeof chosen;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&chosen), &length) != 0 ||
        chosen.sin_family != AF_INET) {
        return std::nullopt;
    }
    support::Ipv4Address octets;
    std::memcpy(octets.data(), &chosen.sin_addr.s_addr, octets.size());
    return lan_prefix_of(octets);
}

std::optional<std::string> lan_prefix_of(const support::Ipv4Address& address) {
    const auto [a, b, c, d] = address;
    const bool unspecified = a == 0 && b == 0 && c == 0 && d == 0;
    const bool loopback = a == 127;
    const bool link_local = a == 169 && b == 254;
    if (unspecified || loopback || link_local) return std::nullopt;
    return support::dotted_prefix(address);
}

}  // namespace orvessa::server
