#include "platform/child_exit.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <optional>

// POSIX has no descriptor for a child's exit (Linux has the pidfd, macOS and FreeBSD kqueue with
// EVFILT_PROC and NOTE_EXIT, which this file stands for there), so the exit is awaited through
// SIGCHLD: each watch holds an Asio signal_set of its own for SIGCHLD on its executor, and on
// every delivery looks whether its child has exited with waitid(WNOWAIT), which leaves the child
// waitable for its owner. A watch never reaps, and it only looks at its own child: the process's
// other children (a test's std::system, a fixture's fork) are reaped by whoever started them.
// A SIGCHLD that arrives while no wait is queued is kept by the signal_set for its next wait, so
// an exit between a look and the wait after it is not missed; one before the signal_set existed
// is found by the first look.
namespace orvessa::platform {
namespace {

namespace asio = boost::asio;

// Serialises the watches' registrations for SIGCHLD, so that the handler that Asio installs for
// the first one and removes with the last one is never rewritten by another thread meanwhile.
std::mutex& registration_lock() {
    static std::mutex lock;
    return lock;
}

// Asio 1.81 installs its signal handler without SA_RESTART, so a SIGCHLD would make a blocking
// call of any thread of the process fail with EINTR. The handler is installed again with it.
void restart_interrupted_calls() {
    struct sigaction current{};
    if (::sigaction(SIGCHLD, nullptr, &current) != 0) return;
    if (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN || (current.sa_flags & SA_RESTART) != 0) return;
    current.sa_flags |= SA_RESTART;
    ::sigaction(SIGCHLD, &current, nullptr);
}

}  // namespace

struct ChildExit::State {
    pid_t pid;
    std::optional<asio::signal_set> child_signals;

    ~State() {
        std::lock_guard held(registration_lock());
        child_signals.reset();
    }
};

ChildExit::ChildExit(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
ChildExit::ChildExit(ChildExit&& other) noexcept = default;
ChildExit::~ChildExit() = default;

std::expected<ChildExit, std::error_code> ChildExit::open(const asio::any_io_executor& executor, pid_t pid) {
    auto state = std::make_unique<State>();
    state->pid = pid;
    std::lock_guard held(registration_lock());
    state->child_signals.emplace(executor);
    boost::system::error_code error;
    state->child_signals->add(SIGCHLD, error);
    if (error) return std::unexpected(std::error_code(error.value(), std::system_category()));
    restart_interrupted_calls();
    return ChildExit(std::move(state));
}

asio::awaitable<void> ChildExit::wait() {
    bool suspended = false;
    while (!exited()) {
        co_await state_->child_signals->async_wait(asio::use_awaitable);
        suspended = true;
    }
    if (!suspended) {
        const auto executor = co_await asio::this_coro::executor;
        co_await asio::post(executor, asio::use_awaitable);
    }
}

bool ChildExit::exited() const {
    siginfo_t info{};
    int looked;
    do {
        info.si_pid = 0;
        looked = ::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (looked < 0 && errno == EINTR);
    // A child that cannot be waited for any more (ECHILD) will not exit again either.
    return looked < 0 || info.si_pid != 0;
}

}  // namespace orvessa::platform
