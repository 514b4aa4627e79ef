#include "discovery/discovery_lan.hpp"

#include "discovery/multicast_lan.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace orvessa::discovery::testing {
namespace {

// Takes the port in host byte order and stores it in network order; port 0 lets the system choose.
// Text that is not a dotted IPv4 address throws.
sockaddr_in ipv4(const std::string& address, unsigned short port) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &out.sin_addr) != 1) throw std::runtime_error("bad address " + address);
    return out;
}

// Waits up to 50 ms for the socket to become readable; false when it did not.
bool readable(int socket) {
    pollfd p{socket, POLLIN, 0};
    return ::poll(&p, 1, 50) > 0;
}

}  // namespace

DiscoveryLan::DiscoveryLan(const std::vector<std::string>& addresses) {
    for (const auto& address : addresses) ns_.add_address(address);
    orvessa::testing::enable_loopback_multicast(ns_);
}

FakeSsdpResponder::FakeSsdpResponder(std::vector<SsdpReply> replies, std::size_t lost_searches)
    : replies_(std::move(replies)), lost_searches_(lost_searches) {
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const auto any = ipv4("0.0.0.0", 1900);
    if (::bind(socket_, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        throw std::runtime_error("cannot bind the SSDP responder");
    }
    ip_mreqn group{};
    ::inet_pton(AF_INET, "239.255.255.250", &group.imr_multiaddr);
    group.imr_ifindex = static_cast<int>(::if_nametoindex("lo"));
    if (::setsockopt(socket_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
        throw std::runtime_error("cannot join the SSDP group");
    }
    thread_ = std::thread([this] { serve(); });
}

// The socket is closed only after the join; earlier, serve() could still be polling a descriptor
// number that the system had already given to something else.
FakeSsdpResponder::~FakeSsdpResponder() {
    stop_ = true;
    thread_.join();
    ::close(socket_);
}

std::vector<std::string> FakeSsdpResponder::searches() const {
    std::lock_guard lock(mutex_);
    return searches_;
}

void FakeSsdpResponder::serve() {
    char buffer[2048];
    while (!stop_) {
        if (!readable(socket_)) continue;
        sockaddr_in searcher{};
        socklen_t length = sizeof searcher;
        const auto n = ::recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&searcher), &length);
        if (n < 0) continue;
        std::size_t received = 0;
        {
            std::lock_guard lock(mutex_);
            searches_.emplace_back(buffer, static_cast<std::size_t>(n));
            received = searches_.size();
        }
        if (received <= lost_searches_) continue;
        for (const auto& reply : replies_) {
            const int out = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const auto from = ipv4(reply.from, 0);
            if (::bind(out, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0) {
                ::sendto(out, reply.text.data(), reply.text.size(), 0, reinterpret_cast<const sockaddr*>(&searcher),
                         sizeof searcher);
            }
            ::close(out);
        }
    }
}

FakeAdbEndpoint::FakeAdbEndpoint(const std::string& address, std::string answer, Mode mode)
    : answer_(std::move(answer)), mode_(mode) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Binding to one address instead of the wildcard lets several endpoints use port 5555 side by
    // side in a namespace.
    const auto local = ipv4(address, 5555);
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 || ::listen(listener_, 16) != 0) {
        throw std::runtime_error("cannot listen on " + address + ":5555");
    }
    thread_ = std::thread([this] { serve(); });
}

FakeAdbEndpoint::~FakeAdbEndpoint() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
}

std::vector<std::string> FakeAdbEndpoint::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

// Handles one connection at a time; others wait in the listen backlog meanwhile. A client that
// sends nothing still adds an entry, an empty string.
void FakeAdbEndpoint::serve() {
    std::vector<int> connections;
    while (!stop_) {
        if (readable(listener_)) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            std::string bytes;
            char buffer[64];
            // The probe sends its whole message at once; read what arrives for a moment.
            while (bytes.size() < 31 && readable(connection)) {
                const auto n = ::read(connection, buffer, sizeof buffer);
                if (n <= 0) break;
                bytes.append(buffer, static_cast<std::size_t>(n));
            }
            {
                std::lock_guard lock(mutex_);
                received_.push_back(bytes);
            }
            // In answer mode MSG_NOSIGNAL turns a client that has already hung up into a failed
            // send instead of a SIGPIPE that would end the test process.
            if (mode_ == Mode::answer) {
                ::send(connection, answer_.data(), answer_.size(), MSG_NOSIGNAL);
                ::close(connection);
            } else {
                // Closing here would show the client an end of stream; keeping the connection open
                // makes it run into its own time limit. The loop's end closes these descriptors.
                connections.push_back(connection);  // held open without an answer
            }
        }
    }
    for (int connection : connections) ::close(connection);
}

// The command fills bytes 0 to 3 and the magic bytes 20 to 23, lowest byte first: 0xB1A7B1BC is
// stored as BC B1 A7 B1. The bytes between stay zero.
std::string adb_header(const char command[4], std::uint32_t magic) {
    std::string header(24, '\0');
    for (int i = 0; i < 4; ++i) header[i] = command[i];
    for (int i = 0; i < 4; ++i) header[20 + i] = static_cast<char>(magic >> (8 * i));
    return header;
}

}  // namespace orvessa::discovery::testing
