#pragma once

#include "support/ipv4_address.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvessa::support {

// One address as the resolver returned it; none stands for an address of another family.
using ResolvedAddress = std::optional<Ipv4Address>;

// The first private IPv4 address in resolver order, skipping other families.
std::optional<Ipv4Address> first_private_ipv4(std::span<const ResolvedAddress> resolved);

enum class ResolveFailure {
    unresolved,   // the resolver failed or did not answer within the limit
    not_private,  // it answered, but with no private IPv4 address
};

// Resolves (host, port) with the system resolver (a dotted IPv4 host resolves to itself) and
// picks the first private IPv4 address. The port takes no part in which addresses come back.
// The resolver is asked through platform::resolve_host (on Linux in a `getent` child process,
// as glibc resolves for any family: the same sources as the bridge's own getaddrinfo, and the
// same order), awaited on the calling coroutine's executor; when it has not answered within
// `limit` the wait ends with `unresolved`, and on Linux the child is killed: nothing of a
// look-up outlives it. The host must be a valid host text (`valid_host`).
boost::asio::awaitable<std::expected<Ipv4Address, ResolveFailure>> resolve_private_ipv4(
    std::string host, std::uint16_t port, std::chrono::steady_clock::duration limit);

}  // namespace orvessa::support
