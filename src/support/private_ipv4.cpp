#include "support/private_ipv4.hpp"

#include "support/child_process_async.hpp"
#include "support/text.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace orvessa::support {

std::optional<Ipv4Address> first_private_ipv4(std::span<const ResolvedAddress> resolved) {
    for (const auto& address : resolved) {
        if (address && is_private_ipv4(*address)) return address;
    }
    return std::nullopt;
}

namespace {

// The system resolver's own command-line front end (glibc's), and the environment variables
// that steer the resolver, passed on so that the child resolves as the bridge itself would.
constexpr const char* getent_path = "/usr/bin/getent";
constexpr const char* resolver_variables[] = {"LOCALDOMAIN", "RES_OPTIONS", "HOSTALIASES"};
// Far more than the addresses of any name take.
constexpr std::size_t max_resolver_output = 64 * 1024;

// getaddrinfo for the host with any family, as the resolver orders its answer: `-A` keeps
// addresses of a family the machine has no route for (the answer is the resolver's, not
// narrowed), `-i` leaves the name as it is (host texts are plain ASCII), and `--` ends the
// options before the host, though a valid host text never begins with "-".
ChildCommand lookup_command(const std::string& host) {
    ChildCommand command{getent_path, {"-A", "-i", "ahosts", "--", host}, {}};
    for (const char* name : resolver_variables) {
        if (const char* value = std::getenv(name)) command.env.emplace_back(name, value);
    }
    return command;
}

// The addresses of getent's answer in its order: one line per address and socket type
// ("192.168.1.20    STREAM name"), of which the STREAM lines are taken, each address once as
// getaddrinfo gives it for TCP. Another family counts as none; an unreadable line fails it all.
std::optional<std::vector<ResolvedAddress>> parse_lookup(std::string_view output) {
    std::vector<ResolvedAddress> addresses;
    while (!output.empty()) {
        const auto line = take_line(output);
        const auto gap = line.find_first_of(" \t");
        if (gap == std::string_view::npos) return std::nullopt;
        const auto kind_at = line.find_first_not_of(" \t", gap);
        if (kind_at == std::string_view::npos) return std::nullopt;
        if (line.substr(kind_at, line.find_first_of(" \t", kind_at) - kind_at) != "STREAM") continue;
        const std::string text(line.substr(0, gap));
        in_addr v4{};
        in6_addr v6{};
        if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
            Ipv4Address address;
            std::memcpy(address.data(), &v4.s_addr, 4);
            addresses.emplace_back(address);
        } else if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
            addresses.emplace_back(std::nullopt);
        } else {
            return std::nullopt;
        }
    }
    return addresses;
}

}  // namespace

boost::asio::awaitable<std::expected<Ipv4Address, ResolveFailure>> resolve_private_ipv4(
    std::string host, std::uint16_t, std::chrono::steady_clock::duration limit) {
    std::vector<ResolvedAddress> answer;
    if (in_addr dotted{}; ::inet_pton(AF_INET, host.c_str(), &dotted) == 1) {
        // A dotted address is its own answer; no resolver is asked.
        Ipv4Address address;
        std::memcpy(address.data(), &dotted.s_addr, 4);
        answer.emplace_back(address);
    } else {
        // The system resolver cannot be interrupted inside the bridge, so it runs in a child
        // process, which is killed and reaped when the limit expires or the caller goes.
        auto run = run_child_async(lookup_command(host), std::chrono::ceil<std::chrono::milliseconds>(limit),
                                   max_resolver_output);
        const auto looked_up = co_await std::move(run);
        if (!looked_up || !looked_up->success) co_return std::unexpected(ResolveFailure::unresolved);
        auto parsed = parse_lookup(looked_up->out);
        if (!parsed) co_return std::unexpected(ResolveFailure::unresolved);
        answer = std::move(*parsed);
    }
    if (auto chosen = first_private_ipv4(answer)) co_return *chosen;
    co_return std::unexpected(ResolveFailure::not_private);
}

}  // namespace orvessa::support
