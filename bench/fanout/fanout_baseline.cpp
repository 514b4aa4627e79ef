// Baseline for the fan-out benchmark: the least a server can do to hand the same bytes to many
// TCP sockets. Clients connect to the data port and only read. One control client connects to
// the control port and pokes: a 4-byte big-endian length and that many bytes. The poke is
// acknowledged with one byte right after the worker threads have been woken, and each worker
// then writes the bytes, unchanged, to every socket it owns with blocking send() calls.
//
//   fanout_baseline --port P --control-port C [--workers W]
//
// Sockets are spread over the W workers round-robin (W = 1: one loop writes to every socket).
// The server ends when the control client goes away.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void die(const char* what) {
    std::perror(what);
    std::exit(1);
}

int listen_on(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) die("socket");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) die("bind");
    if (::listen(fd, 4096) < 0) die("listen");
    return fd;
}

bool read_exact(int fd, void* data, std::size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = ::recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

struct Worker {
    int wake = ::eventfd(0, EFD_CLOEXEC);
    std::mutex mutex;           // guards `sockets`
    std::vector<int> sockets;   // the data sockets this worker writes to
};

struct Shared {
    std::mutex mutex;  // guards `frame`
    std::shared_ptr<const std::string> frame;
};

void run_worker(Worker& worker, Shared& shared) {
    for (;;) {
        std::uint64_t wakeups;
        if (::read(worker.wake, &wakeups, sizeof wakeups) != sizeof wakeups) die("eventfd read");
        std::shared_ptr<const std::string> frame;
        {
            std::lock_guard lock(shared.mutex);
            frame = shared.frame;
        }
        std::vector<int> sockets;
        {
            std::lock_guard lock(worker.mutex);
            sockets = worker.sockets;
        }
        // One poke per event and the client waits for every socket before the next, so a
        // coalesced wake-up still means one frame.
        for (int fd : sockets) {
            if (!write_all(fd, *frame)) {
                std::lock_guard lock(worker.mutex);
                std::erase(worker.sockets, fd);
                ::close(fd);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::uint16_t port = 0, control_port = 0;
    unsigned workers = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view name = argv[i];
        unsigned long value = std::strtoul(argv[i + 1], nullptr, 10);
        if (name == "--port") port = static_cast<std::uint16_t>(value);
        else if (name == "--control-port") control_port = static_cast<std::uint16_t>(value);
        else if (name == "--workers") workers = static_cast<unsigned>(value);
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (port == 0 || control_port == 0 || workers == 0 || workers > 256) {
        std::fprintf(stderr, "usage: fanout_baseline --port P --control-port C [--workers 1..256]\n");
        return 2;
    }

    const int data_listener = listen_on(port);
    const int control_listener = listen_on(control_port);
    Shared shared;
    std::vector<std::unique_ptr<Worker>> pool;
    for (unsigned i = 0; i < workers; ++i) {
        pool.push_back(std::make_unique<Worker>());
        if (pool.back()->wake < 0) die("eventfd");
    }
    for (auto& worker : pool) std::thread(run_worker, std::ref(*worker), std::ref(shared)).detach();

    std::thread([&] {
        for (std::size_t next = 0;; ++next) {
            int fd = ::accept4(data_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                die("accept");
            }
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto& worker = *pool[next % pool.size()];
            std::lock_guard lock(worker.mutex);
            worker.sockets.push_back(fd);
        }
    }).detach();

    std::printf("listening %u %u\n", port, control_port);
    std::fflush(stdout);
    int control = ::accept4(control_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (control < 0) die("accept control");
    int one = 1;
    ::setsockopt(control, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (;;) {
        std::uint32_t length_be;
        if (!read_exact(control, &length_be, sizeof length_be)) break;
        const std::uint32_t length = ntohl(length_be);
        if (length > (1u << 20)) break;
        auto frame = std::make_shared<std::string>(length, '\0');
        if (!read_exact(control, frame->data(), length)) break;
        {
            std::lock_guard lock(shared.mutex);
            shared.frame = std::move(frame);
        }
        const std::uint64_t poke = 1;
        for (auto& worker : pool) {
            if (::write(worker->wake, &poke, sizeof poke) != sizeof poke) die("eventfd write");
        }
        if (!write_all(control, std::string_view("k", 1))) break;
    }
    return 0;
}
