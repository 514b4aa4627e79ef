#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <sys/types.h>

#include <expected>
#include <memory>
#include <system_error>

namespace orvessa::platform {

// A watch on the exit of one child process of this process, awaited on the executor it was opened
// on. It does not reap the child: an exited child stays waitable (a zombie) until its owner reaps
// it with waitpid, so its pid cannot pass to another process while the owner may still kill it.
class ChildExit {
public:
    // Watches `pid`, a child of this process that has not been reaped. The error is the system's
    // code of the failure (on Linux of the pidfd, which takes a descriptor).
    static std::expected<ChildExit, std::error_code> open(const boost::asio::any_io_executor& executor, pid_t pid);

    ChildExit(ChildExit&& other) noexcept;
    ChildExit& operator=(ChildExit&&) = delete;
    ChildExit(const ChildExit&) = delete;
    ChildExit& operator=(const ChildExit&) = delete;
    ~ChildExit();

    // Completes once the child has exited; cancellable. It always suspends at least once: with a
    // branch of an awaitable operator that completed without ever suspending, Asio 1.81's
    // cancellation of the other branches was seen to use freed memory (AddressSanitizer, the
    // bridge at its descriptor limit).
    boost::asio::awaitable<void> wait();

    // Whether the child has exited by now, without waiting.
    bool exited() const;

private:
    struct State;
    explicit ChildExit(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> state_;
};

}  // namespace orvessa::platform
