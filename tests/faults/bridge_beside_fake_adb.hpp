#pragma once

// The bridge executable run as a user runs it, with the fake adb as its pinned Platform-Tools,
// and the clients that the tests of it need: raw requests on connections of their own, a
// bridge session with the remote selected, and an event subscriber. Everything runs in the
// test's network namespace, on port 38950.
#include "fixtures/bridge_process.hpp"
#include "fixtures/fake_adb.hpp"
#include "fixtures/net_namespace.hpp"
#include "fixtures/temporary_directory.hpp"
#include "fixtures/ws_client_frames.hpp"

#include <boost/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvessa::faults {

inline constexpr const char* fault_origin = "http://localhost:8082";

// A copy of the bridge executable with `adb`'s root as the Platform-Tools beside it. The
// executable is the built one unless ORVESSA_FAULT_BRIDGE names another (a build of an earlier
// commit, to measure it the same way).
class BridgeBesideFakeAdb {
public:
    explicit BridgeBesideFakeAdb(const testing::FakeAdb& adb) {
        const char* other = std::getenv("ORVESSA_FAULT_BRIDGE");
        std::filesystem::copy_file(other != nullptr ? std::filesystem::path(other) : testing::bridge_binary(),
                                   binary());
        std::filesystem::create_directory_symlink(adb.root(), copy_ / "platform-tools");
    }
    std::filesystem::path binary() const { return copy_ / "orvessa-bridge"; }

private:
    testing::TemporaryDirectory copy_{"orvessa-bridge-copy-"};
};

// A TCP connection to the bridge made inside the namespace, every wait on it bounded.
class BridgeConnection {
public:
    explicit BridgeConnection(const testing::NetNamespace& ns, std::chrono::seconds bound = std::chrono::seconds(120))
        : fd_(ns.inside([] { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); })) {
        const timeval timeout{static_cast<time_t>(bound.count()), 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        sockaddr_in bridge{};
        bridge.sin_family = AF_INET;
        bridge.sin_port = htons(38950);
        bridge.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&bridge), sizeof bridge) == 0;
    }
    BridgeConnection(const BridgeConnection&) = delete;
    BridgeConnection& operator=(const BridgeConnection&) = delete;
    ~BridgeConnection() {
        if (fd_ >= 0) ::close(fd_);
    }

    bool send(std::string_view bytes) const {
        return connected_ && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Appends what arrives next; false at the end of the stream, on an error or at the bound.
    bool receive(std::string& into) const {
        char chunk[16384];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n > 0) into.append(chunk, static_cast<std::size_t>(n));
        return n > 0;
    }
    void shut_down() const { ::shutdown(fd_, SHUT_RDWR); }

private:
    int fd_;
    bool connected_ = false;
};

// An answer read to the end of its connection: status 0 when none came.
struct RawAnswer {
    unsigned status = 0;
    std::string body;
};

inline std::string request_text(const std::string& method, const std::string& target, const std::string& token = {},
                                const std::string& body = {}) {
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:38950\r\nOrigin: " + fault_origin + "\r\n";
    if (!token.empty()) text += "Authorization: Bearer " + token + "\r\n";
    if (!body.empty()) text += "Content-Type: application/json\r\n";
    return text + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// One request, sent at once, its answer read later.
class SentRequest {
public:
    SentRequest(const testing::NetNamespace& ns, const std::string& request,
                std::chrono::seconds bound = std::chrono::seconds(120))
        : connection_(ns, bound), sent_(connection_.send(request)) {}

    RawAnswer answer() const {
        std::string bytes;
        while (sent_ && connection_.receive(bytes)) {
        }
        RawAnswer answer;
        const auto head_end = bytes.find("\r\n\r\n");
        if (!bytes.starts_with("HTTP/1.1 ") || head_end == std::string::npos) return answer;
        answer.status = static_cast<unsigned>(std::stoul(bytes.substr(9, 3)));
        answer.body = bytes.substr(head_end + 4);
        return answer;
    }

private:
    BridgeConnection connection_;
    bool sent_;
};

inline RawAnswer answer_of(const testing::NetNamespace& ns, const std::string& request,
                          std::chrono::seconds bound = std::chrono::seconds(120)) {
    return SentRequest(ns, request, bound).answer();
}

// A bridge session with the remote `device_id` / `serial` selected; empty when that failed.
inline std::string session_with_selected(const testing::NetNamespace& ns, const std::string& device_id,
                                         const std::string& serial) {
    const auto handshake = answer_of(ns, request_text("POST", "/session/handshake"));
    if (handshake.status != 200) return {};
    const std::string token(boost::json::parse(handshake.body).at("token").as_string());
    const auto body = boost::json::serialize(boost::json::object{{"id", device_id}, {"serial", serial}});
    const auto connected = answer_of(ns, request_text("POST", "/devices/" + device_id + "/connect", token, body));
    return connected.status == 200 ? token : std::string();
}

// A WebSocket client of /ws that keeps every text frame the bridge sends, read on a thread of
// its own until it is destroyed.
class EventSubscriber {
public:
    EventSubscriber(const testing::NetNamespace& ns, const std::string& token) : connection_(ns) {
        connection_.send("GET /ws?token=" + token +
                         " HTTP/1.1\r\nHost: 127.0.0.1:38950\r\nOrigin: " + fault_origin +
                         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: a2V5\r\n"
                         "Sec-WebSocket-Version: 13\r\n\r\n");
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos && connection_.receive(head)) {
        }
        upgraded_ = head.starts_with("HTTP/1.1 101 ");
        if (upgraded_) pending_ = head.substr(head.find("\r\n\r\n") + 4);
        reader_ = std::thread([this] { read(); });
    }
    ~EventSubscriber() {
        stopping_ = true;
        connection_.shut_down();
        reader_.join();
    }

    bool upgraded() const { return upgraded_; }

    // How many events of this type arrived so far.
    std::size_t count(std::string_view type) const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& text : texts_) n += text.find("\"type\":\"" + std::string(type) + "\"") != std::string::npos;
        return n;
    }
    std::vector<std::string> texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    void read() {
        std::string bytes = pending_;
        do {
            std::size_t used = 0;
            for (const auto& frame : testing::ws_server_frames(bytes)) {
                if (frame.first_byte == 0) break;
                used += 2 + frame.payload.size() + (frame.payload.size() >= 126 ? (frame.payload.size() > 0xFFFF ? 8 : 2) : 0);
                if (frame.first_byte == 0x81) {
                    std::lock_guard lock(mutex_);
                    texts_.push_back(frame.payload);
                }
            }
            bytes.erase(0, used);
        } while (!stopping_ && connection_.receive(bytes));
    }

    BridgeConnection connection_;
    bool upgraded_ = false;
    std::string pending_;
    std::atomic<bool> stopping_ = false;
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
    std::thread reader_;
};

// The most memory the process has held resident (VmHWM), in KiB.
inline std::size_t peak_resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6));
    }
    return 0;
}

}  // namespace orvessa::faults
