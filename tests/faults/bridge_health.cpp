/*
 * Asks the bridge for its health over a plain socket and judges the answer by its text. A failed
 * connection or send gives an empty string, which both predicates reject, so callers need no
 * separate error path; only a failure to create the socket throws.
 */
#include "faults/bridge_health.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string_view>

namespace orvessa::faults {

std::string bounded_health(const testing::NetNamespace& ns) {
    using namespace std::chrono_literals;
    // A socket stays in the namespace it was created in, so the later calls can run outside.
    // Non-blocking leaves all waiting to poll.
    const int fd = ns.inside([] { return ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); });
    if (fd < 0) throw std::runtime_error("socket: " + std::to_string(errno));
    sockaddr_in bridge{};
    bridge.sin_family = AF_INET;
    bridge.sin_port = htons(38950);
    bridge.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto end = std::chrono::steady_clock::now() + 10s;
    // All waits share one deadline: if connecting takes 4 s, 6 s remain for the rest.
    auto wait_for = [&](short events) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fd, events, 0};
        return left.count() > 0 && ::poll(&p, 1, static_cast<int>(left.count())) == 1;
    };
    std::string answer;
    const std::string_view request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:38950\r\nConnection: close\r\n\r\n";
    if ((::connect(fd, reinterpret_cast<const sockaddr*>(&bridge), sizeof bridge) == 0 || errno == EINPROGRESS) &&
        wait_for(POLLOUT) && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char chunk[4096];
        // The request asks for a close, so end of stream marks a complete answer; at the deadline,
        // what has arrived is kept.
        while (wait_for(POLLIN)) {
            const auto n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            answer.append(chunk, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return answer;
}

bool healthy(const std::string& answer) {
    return answer.starts_with("HTTP/1.1 200 ") && answer.find("\"bridgeRunning\":true") != std::string::npos;
}

bool healthy_with_adb(const std::string& answer) {
    return healthy(answer) && answer.find("\"adbAvailable\":true") != std::string::npos;
}

}  // namespace orvessa::faults
