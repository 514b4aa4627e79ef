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

// The same bodies on `connections` kept-alive connections at once, each sending the next body
// not yet sent as soon as its previous answer was read whole: the round trips of the import
// overlapped as far as `connections` calls in flight allow, with no call waiting for another.
boost::asio::awaitable<void> replay_side_by_side(const Replay& replay, const std::vector<std::string>& bodies,
                                                 std::size_t connections);

}  // namespace orvessa::bench
