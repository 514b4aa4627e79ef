#pragma once

#include <chrono>
#include <cstddef>

namespace orvessa::server {

// The bounds the HTTP server keeps for the whole process, beside the per-request ones (the head
// and body limits of the parser).
struct ServingLimits {
    // Connections the bridge holds at once, event streams included. Each one costs a descriptor
    // and a few KiB; with the soft descriptor limit raised to the hard one (often hundreds of
    // thousands), this keeps a flood of connections from becoming a flood of memory.
    static constexpr std::size_t default_max_connections = 4096;
    // Event streams open at once. A stream cannot be reclaimed as an idle connection can, so
    // streams may take at most half of the connections the bridge holds; the other half stays
    // for requests, and for idle connections to make way for them.
    static constexpr std::size_t default_max_event_streams = 2048;
    // A request head must be complete this long after its first byte arrived.
    static constexpr std::chrono::seconds default_head_time_limit{30};
    // A request body must make progress at least this often.
    static constexpr std::chrono::seconds default_body_stall_limit{30};
    // Descriptors kept free beside the connections: a request's adb run needs a few (its output
    // pipes, its process descriptor), the health route a UDP socket.
    static constexpr std::size_t descriptor_reserve = 32;

    std::size_t max_connections = default_max_connections;
    std::size_t max_event_streams = default_max_event_streams;
    std::chrono::steady_clock::duration head_time_limit = default_head_time_limit;
    std::chrono::steady_clock::duration body_stall_limit = default_body_stall_limit;

    // These limits within the descriptors the process has left: with `descriptor_limit` and
    // `descriptors_in_use` now, the connections may take what is left above the reserve, and
    // event streams half of that.
    ServingLimits within(std::size_t descriptor_limit, std::size_t descriptors_in_use) const;
};

}  // namespace orvessa::server
