#include "support/child_process.hpp"

#include <poll.h>

#include <cerrno>
#include <system_error>

#include "support/spawned_child.hpp"

namespace orvessa::support {

std::expected<ChildOutput, std::string> run_child(const ChildCommand& command) {
    auto child = spawn_child(command);
    if (!child) return std::unexpected(child.error());

    ChildOutput output;
    // Read both pipes while the child runs (a full pipe would stall it) until its pidfd says it
    // has exited. A pipe that reached end of file is left out of the poll set.
    pollfd watched[3] = {{child->stdout_fd(), POLLIN, 0},
                         {child->stderr_fd(), POLLIN, 0},
                         {child->pidfd(), POLLIN, 0}};
    std::string* sinks[2] = {&output.out, &output.err};
    for (;;) {
        if (::poll(watched, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::system_category().message(errno));
        }
        if (watched[2].revents != 0) break;
        for (int i = 0; i < 2; ++i) {
            if (watched[i].revents != 0 && !read_available(watched[i].fd, *sinks[i])) {
                watched[i].fd = -1;
            }
        }
    }
    // Everything the child wrote before it exited is in the pipes now.
    drain_buffered(child->stdout_fd(), output.out);
    drain_buffered(child->stderr_fd(), output.err);
    output.success = child->reap();
    return output;
}

}  // namespace orvessa::support
