#include "support/child_process.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

#include "support/spawned_child.hpp"

namespace orvessa::support {
namespace {

using Kind = ChildRunError::Kind;
using std::chrono::steady_clock;

// Milliseconds left until `deadline` for poll(2), rounded up so that the wait never ends
// just before it; 0 once it has passed.
int poll_timeout(steady_clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

}  // namespace

std::expected<ChildOutput, ChildRunError> run_child(const ChildCommand& command,
                                                    std::chrono::milliseconds timeout,
                                                    std::optional<std::size_t> output_limit) {
    const auto deadline = steady_clock::now() + timeout;
    // Every return before the reap below destroys the child, which kills and reaps it.
    auto child = spawn_child(command);
    if (!child) return std::unexpected(ChildRunError{Kind::spawn_failed, child.error()});

    ChildOutput output;
    const auto over_limit = [&] {
        return output_limit && output.out.size() + output.err.size() > *output_limit;
    };
    // Read both pipes while the child runs (a full pipe would stall it) until its pidfd says it
    // has exited. A pipe that reached end of file is left out of the poll set.
    pollfd watched[3] = {{child->stdout_fd(), POLLIN, 0},
                         {child->stderr_fd(), POLLIN, 0},
                         {child->pidfd(), POLLIN, 0}};
    std::string* sinks[2] = {&output.out, &output.err};
    for (;;) {
        const int ready = ::poll(watched, 3, poll_timeout(deadline));
        if (ready < 0 && errno != EINTR) {
            // Only a bad poll set fails here; the run is reported like a failed start.
            return std::unexpected(
                ChildRunError{Kind::spawn_failed, std::system_category().message(errno)});
        }
        if (ready > 0 && watched[2].revents != 0) break;
        for (int i = 0; i < 2; ++i) {
            if (ready > 0 && watched[i].revents != 0 && !read_available(watched[i].fd, *sinks[i])) {
                watched[i].fd = -1;
            }
        }
        if (over_limit()) return std::unexpected(ChildRunError{Kind::output_over_limit, {}});
        // Checked after every wake-up, not only when poll times out, so that a child that never
        // stops printing cannot outrun the deadline.
        if (steady_clock::now() >= deadline) return std::unexpected(ChildRunError{Kind::timed_out, {}});
    }
    // Everything the child wrote before it exited is in the pipes now.
    drain_buffered(child->stdout_fd(), output.out);
    drain_buffered(child->stderr_fd(), output.err);
    if (over_limit()) return std::unexpected(ChildRunError{Kind::output_over_limit, {}});
    output.success = child->reap();
    return output;
}

}  // namespace orvessa::support
