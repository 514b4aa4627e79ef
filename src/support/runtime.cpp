#include "support/runtime.hpp"

#include "platform/usable_cores.hpp"

namespace orvessa::support {
namespace {

// Remembers, inside a context made by a Runtime, the shared ownership of that context.
class ContextShare : public asio::execution_context::service {
public:
    using key_type = ContextShare;
    static inline asio::execution_context::id id;

    // A context that no Runtime made has no share to give.
    explicit ContextShare(asio::execution_context& context) : service(context) {}
    ContextShare(asio::execution_context& context, std::weak_ptr<asio::io_context> self)
        : service(context), self_(std::move(self)) {}

    std::shared_ptr<asio::io_context> share() const { return self_.lock(); }

private:
    void shutdown() override {}

    std::weak_ptr<asio::io_context> self_;
};

// A worker's context, whose pending work can be dropped before any context is destroyed.
class WorkerContext : public asio::io_context {
public:
    WorkerContext() : asio::io_context(1) {}
    using asio::io_context::shutdown;
};

}  // namespace

std::shared_ptr<void> share_of_context(asio::execution_context& context) {
    return asio::use_service<ContextShare>(context).share();
}

Runtime::Runtime(std::size_t workers) {
    // A bridge pinned to a few cores runs as many workers, not one per core of the machine that
    // would only take turns.
    if (workers == 0) workers = platform::usable_cores();
    contexts_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        contexts_.push_back(std::make_shared<WorkerContext>());
        asio::make_service<ContextShare>(*contexts_.back(), std::weak_ptr<asio::io_context>(contexts_.back()));
        guards_.emplace_back(contexts_.back()->get_executor());
    }
    try {
        for (auto& context : contexts_) {
            threads_.emplace_back([&context] { context->run(); });
        }
    } catch (...) {
        stop();
        throw;
    }
}

// Work on one context may share an object with work on another that holds an I/O object of the
// other (the server's state shared by every worker holds each worker's timer). So every context
// drops its pending work (the coroutine frames, the handlers) before the first is destroyed:
// whichever drops the last share of such an object, the context of each I/O object it holds is
// still there. A context that a blocking job still shares lives on, and what is posted to it
// after this is dropped with it.
Runtime::~Runtime() {
    stop();
    for (auto& context : contexts_) static_cast<WorkerContext&>(*context).shutdown();
}

asio::io_context& Runtime::next_context() {
    return *contexts_[next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()];
}

void Runtime::stop() {
    guards_.clear();
    for (auto& context : contexts_) context->stop();
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    threads_.clear();
}

asio::thread_pool& blocking_pool() {
    // One thread: its only work, reading a finished bug report, runs one at a time anyway
    // (the bug-report permit), and each job is short.
    static asio::thread_pool pool(1);
    return pool;
}

}  // namespace orvessa::support
