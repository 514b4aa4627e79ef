#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace orvessa::bench {

// What the raw client sends: one POST per body to `address`:`port` and `target`, with the
// Host header `host` and the further `headers`, all on one kept-alive connection.
struct Replay {
    std::string address;
    unsigned short port = 0;
    std::string host;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t body_limit = 0;
};

// Sends every body in turn, each after the previous answer was read whole, and checks only
// that each answer has status 200. Ends the process with a message when one does not: the
// comparison would be void.
boost::asio::awaitable<void> replay(const Replay& replay, const std::vector<std::string>& bodies);

}  // namespace orvessa::bench
