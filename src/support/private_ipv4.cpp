#include "support/private_ipv4.hpp"

#include "platform/system_resolver.hpp"
#include "support/child_process_async.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <utility>

namespace orvessa::support {

std::optional<Ipv4Address> first_private_ipv4(std::span<const ResolvedAddress> resolved) {
    for (const auto& address : resolved) {
        if (address && is_private_ipv4(*address)) return address;
    }
    return std::nullopt;
}

namespace {

// The bridge's child runner for a program of the system resolver.
boost::asio::awaitable<std::optional<std::string>> run_resolver_program(platform::ResolverProgram program,
                                                                        std::chrono::milliseconds limit) {
    auto run = run_child_async(ChildCommand{std::move(program.program), std::move(program.args),
                                            std::move(program.env)},
                               limit, program.output_limit);
    auto ran = co_await std::move(run);
    if (!ran || !ran->success) co_return std::nullopt;
    co_return std::move(ran->out);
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
        const platform::RunResolverProgram run_program = run_resolver_program;
        auto lookup = platform::resolve_host(host, std::chrono::ceil<std::chrono::milliseconds>(limit), run_program);
        auto looked_up = co_await std::move(lookup);
        if (!looked_up) co_return std::unexpected(ResolveFailure::unresolved);
        answer = std::move(*looked_up);
    }
    if (auto chosen = first_private_ipv4(answer)) co_return *chosen;
    co_return std::unexpected(ResolveFailure::not_private);
}

}  // namespace orvessa::support
