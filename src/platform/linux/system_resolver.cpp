#include "platform/system_resolver.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

// The look-up runs in glibc's getent, the resolver's own command-line front end: it asks the same
// sources as the bridge's own getaddrinfo, in the same order, and as a child it can be killed at
// the limit (a getaddrinfo inside the bridge cannot be interrupted).
namespace orvessa::platform {
namespace {

constexpr const char* getent_path = "/usr/bin/getent";
// The environment variables that steer the resolver, passed on so that the child resolves as the
// bridge itself would.
constexpr const char* resolver_variables[] = {"LOCALDOMAIN", "RES_OPTIONS", "HOSTALIASES"};
// Far more than the addresses of any name take.
constexpr std::size_t max_resolver_output = 64 * 1024;

// getaddrinfo for the host with any family, as the resolver orders its answer: `-A` keeps
// addresses of a family the machine has no route for (the answer is the resolver's, not
// narrowed), `-i` leaves the name as it is (host texts are plain ASCII), and `--` ends the
// options before the host, though a valid host text never begins with "-".
ResolverProgram lookup_program(const std::string& host) {
    ResolverProgram program{getent_path, {"-A", "-i", "ahosts", "--", host}, {}, max_resolver_output};
    for (const char* name : resolver_variables) {
        if (const char* value = std::getenv(name)) program.env.emplace_back(name, value);
    }
    return program;
}

// The addresses of getent's answer in its order: one line per address and socket type
// ("192.168.1.20    STREAM name"), of which the STREAM lines are taken, each address once as
// getaddrinfo gives it for TCP. Another family counts as none; an unreadable line fails it all.
std::optional<std::vector<HostAddress>> parse_lookup(std::string_view output) {
    std::vector<HostAddress> addresses;
    while (!output.empty()) {
        const auto end = output.find('\n');
        const auto line = output.substr(0, end);
        output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
        const auto gap = line.find_first_of(" \t");
        if (gap == std::string_view::npos) return std::nullopt;
        const auto kind_at = line.find_first_not_of(" \t", gap);
        if (kind_at == std::string_view::npos) return std::nullopt;
        if (line.substr(kind_at, line.find_first_of(" \t", kind_at) - kind_at) != "STREAM") continue;
        const std::string text(line.substr(0, gap));
        in_addr v4{};
        in6_addr v6{};
        if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
            std::array<unsigned char, 4> address;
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

boost::asio::awaitable<std::optional<std::vector<HostAddress>>> resolve_host(std::string host,
                                                                             std::chrono::milliseconds limit,
                                                                             const RunResolverProgram& run_program) {
    auto run = run_program(lookup_program(host), limit);
    const auto output = co_await std::move(run);
    if (!output) co_return std::nullopt;
    co_return parse_lookup(*output);
}

}  // namespace orvessa::platform
