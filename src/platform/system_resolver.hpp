#pragma once

#include <boost/asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvessa::platform {

// One address as the system resolver returned it: its four octets in network order for an IPv4
// address, none for an address of another family.
using HostAddress = std::optional<std::array<unsigned char, 4>>;

// A program that asks the system resolver, run as a child process.
struct ResolverProgram {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;  // the child's whole environment
    std::size_t output_limit;                              // bytes of standard output and error
};

// Runs the program as a child on the calling coroutine's executor and kills it when it has not
// ended within the limit or printed more than its output limit: its standard output when it
// exited with status 0, nothing otherwise. The bridge's child runner, handed down.
using RunResolverProgram =
    std::function<boost::asio::awaitable<std::optional<std::string>>(ResolverProgram, std::chrono::milliseconds)>;

// The addresses of `host`, a host name, as the system resolver gives them for TCP (getaddrinfo
// with any family), in its order; nothing when it failed or did not answer within `limit`. On
// systems whose resolver has a command-line front end (glibc's getent), the look-up runs there
// through `run_program`, so that a look-up given up at the limit is killed with its child;
// elsewhere it runs in this process (see the implementation) and `run_program` is not called.
boost::asio::awaitable<std::optional<std::vector<HostAddress>>> resolve_host(std::string host,
                                                                             std::chrono::milliseconds limit,
                                                                             const RunResolverProgram& run_program);

}  // namespace orvessa::platform
