#include "platform/system_resolver.hpp"

#include "platform/child_spawn.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

// POSIX offers the system resolver only as getaddrinfo, a call that cannot be interrupted (macOS
// has no getent; its dscacheutil answers from another cache). Asking it in a forked child, to
// kill that child at the limit, is not sound in a multithreaded process: the child has only the
// forking thread, any lock another thread held at the fork (malloc's, the resolver's own) stays
// held for ever, and until it execs the child may call only async-signal-safe functions, which
// getaddrinfo is not. So the look-up runs on a thread of its own, and at the limit the caller
// stops waiting for it: the thread ends when the resolver gives up by itself (its own time-outs
// and attempts) and its answer is dropped. It holds no descriptor of the caller's and touches no
// executor: it writes one byte to a pipe whose read end the caller awaits, so a caller that has
// gone (its context destroyed too) leaves the thread nothing to reach but a closed pipe. Given-up
// look-ups still hold their threads, so at most max_lookups run at once; beyond them a look-up
// fails at once instead of adding another thread.
namespace orvessa::platform {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using asio::posix::stream_descriptor;

constexpr int max_lookups = 8;
std::atomic<int> lookups_running{0};

// What a look-up thread shares with its caller.
struct Lookup {
    std::mutex lock;
    bool done = false;
    std::optional<std::vector<HostAddress>> answer;
};

// getaddrinfo for TCP with any family and no flags: no AI_ADDRCONFIG, so that addresses of a
// family the machine has no route for stay in the answer, which is the resolver's, not narrowed.
std::optional<std::vector<HostAddress>> look_up(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
    std::vector<HostAddress> addresses;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr) {
            sockaddr_in v4{};
            std::memcpy(&v4, entry->ai_addr, sizeof v4);
            std::array<unsigned char, 4> address;
            std::memcpy(address.data(), &v4.sin_addr.s_addr, 4);
            addresses.emplace_back(address);
        } else {
            addresses.emplace_back(std::nullopt);
        }
    }
    ::freeaddrinfo(found);
    return addresses;
}

void run_lookup(std::shared_ptr<Lookup> lookup, std::string host, int wake_up) {
    // A caller that gave up has closed its end: the write then fails with EPIPE, and the SIGPIPE
    // it raises for this thread stays blocked here and goes with the thread.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    auto answer = look_up(host);
    {
        std::lock_guard held(lookup->lock);
        lookup->answer = std::move(answer);
        lookup->done = true;
    }
    const char byte = 1;
    while (::write(wake_up, &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(wake_up);
    --lookups_running;
}

}  // namespace

asio::awaitable<std::optional<std::vector<HostAddress>>> resolve_host(std::string host,
                                                                     std::chrono::milliseconds limit,
                                                                     const RunResolverProgram&) {
    const auto executor = co_await asio::this_coro::executor;
    auto ends = open_pipe();
    if (!ends) co_return std::nullopt;
    stream_descriptor woken(executor, (*ends)[0]);
    if (lookups_running.fetch_add(1) >= max_lookups) {
        --lookups_running;
        ::close((*ends)[1]);
        co_return std::nullopt;
    }
    auto lookup = std::make_shared<Lookup>();
    try {
        std::thread(run_lookup, lookup, std::move(host), (*ends)[1]).detach();
    } catch (const std::system_error&) {
        --lookups_running;
        ::close((*ends)[1]);
        co_return std::nullopt;
    }

    asio::steady_timer deadline(executor, limit);
    for (;;) {
        auto first = co_await (woken.async_wait(stream_descriptor::wait_read, asio::use_awaitable) ||
                               deadline.async_wait(asio::use_awaitable));
        if (first.index() == 1) co_return std::nullopt;
        std::lock_guard held(lookup->lock);
        if (lookup->done) co_return std::move(lookup->answer);
    }
}

}  // namespace orvessa::platform
