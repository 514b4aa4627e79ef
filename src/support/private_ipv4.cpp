#include "support/private_ipv4.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace orvessa::support {

std::string Ipv4Address::to_string() const {
    return std::to_string(octets[0]) + '.' + std::to_string(octets[1]) + '.' + std::to_string(octets[2]) + '.' +
           std::to_string(octets[3]);
}

bool is_private_ipv4(const Ipv4Address& address) {
    const auto& o = address.octets;
    return o[0] == 10 || (o[0] == 172 && o[1] >= 16 && o[1] <= 31) || (o[0] == 192 && o[1] == 168);
}

std::optional<Ipv4Address> first_private_ipv4(std::span<const ResolvedAddress> resolved) {
    for (const auto& address : resolved) {
        if (address && is_private_ipv4(*address)) return address;
    }
    return std::nullopt;
}

namespace {

// The resolver's answer in its own order, or none when it fails. Blocks.
std::optional<std::vector<ResolvedAddress>> resolve_blocking(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) return std::nullopt;
    std::vector<ResolvedAddress> out;
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in v4{};
            std::memcpy(&v4, entry->ai_addr, sizeof v4);
            Ipv4Address address;
            std::memcpy(address.octets.data(), &v4.sin_addr.s_addr, 4);
            out.emplace_back(address);
        } else {
            out.emplace_back(std::nullopt);
        }
    }
    ::freeaddrinfo(list);
    return out;
}

}  // namespace

boost::asio::awaitable<std::expected<Ipv4Address, ResolveFailure>> resolve_private_ipv4(
    std::string host, std::uint16_t port, std::chrono::steady_clock::duration limit) {
    namespace asio = boost::asio;
    // The system resolver cannot be interrupted, so it runs on a thread of its own while this
    // coroutine waits on a timer that the resolver's completion cancels. Once the coroutine has
    // gone (limit expired, or destroyed), a late answer is dropped without touching the timer
    // or the executor, which may be gone as well.
    struct Lookup {
        std::mutex mutex;
        std::optional<asio::any_io_executor> executor;  // reset when the coroutine goes
        asio::steady_timer* timer = nullptr;
        bool done = false;
        std::optional<std::vector<ResolvedAddress>> answer;
    };
    struct Abandon {
        std::shared_ptr<Lookup> lookup;
        ~Abandon() {
            std::lock_guard lock(lookup->mutex);
            lookup->executor.reset();
            lookup->timer = nullptr;
        }
    };

    const auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, limit);
    auto lookup = std::make_shared<Lookup>();
    lookup->executor = executor;
    lookup->timer = &timer;
    const Abandon abandon{lookup};
    try {
        std::thread([lookup, host = std::move(host), port] {
            auto answer = resolve_blocking(host, port);
            std::lock_guard lock(lookup->mutex);
            if (!lookup->executor) return;
            lookup->answer = std::move(answer);
            lookup->done = true;
            asio::post(*lookup->executor, [lookup] {
                std::lock_guard lock(lookup->mutex);
                if (lookup->timer) lookup->timer->cancel();
            });
        }).detach();
    } catch (const std::system_error&) {
        co_return std::unexpected(ResolveFailure::unresolved);
    }
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));

    std::optional<std::vector<ResolvedAddress>> answer;
    {
        std::lock_guard lock(lookup->mutex);
        if (lookup->done) answer = std::move(lookup->answer);
    }
    if (!answer) co_return std::unexpected(ResolveFailure::unresolved);
    if (auto chosen = first_private_ipv4(*answer)) co_return *chosen;
    co_return std::unexpected(ResolveFailure::not_private);
}

}  // namespace orvessa::support
