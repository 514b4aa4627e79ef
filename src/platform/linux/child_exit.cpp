#include "platform/child_exit.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

// The exit is awaited through a pidfd, which becomes readable when the child has exited.
namespace orvessa::platform {
namespace {

namespace asio = boost::asio;
using asio::posix::stream_descriptor;

bool readable_now(int fd) {
    pollfd watched{fd, POLLIN, 0};
    return ::poll(&watched, 1, 0) > 0 && (watched.revents & POLLIN) != 0;
}

}  // namespace

struct ChildExit::State {
    stream_descriptor pidfd;
};

ChildExit::ChildExit(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
ChildExit::ChildExit(ChildExit&& other) noexcept = default;
ChildExit::~ChildExit() = default;

std::expected<ChildExit, std::error_code> ChildExit::open(const asio::any_io_executor& executor, pid_t pid) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    return ChildExit(std::make_unique<State>(State{stream_descriptor(executor, pidfd)}));
}

// The pidfd's readiness is checked again before it is believed: with many children awaited at
// once on several worker threads, the reactor now and then completes the wait while the child
// still runs. Believed, that would end the run without the child's output, and the reap after it
// would hold the worker thread until the child ends. After a wait that was not believed, the look
// and the next wait follow each other on the context's only thread, which also runs the reactor,
// so no exit can fall between them.
asio::awaitable<void> ChildExit::wait() {
    do {
        co_await state_->pidfd.async_wait(stream_descriptor::wait_read, asio::use_awaitable);
    } while (!exited());
}

bool ChildExit::exited() const { return readable_now(state_->pidfd.native_handle()); }

}  // namespace orvessa::platform
