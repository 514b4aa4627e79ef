#include "support/runtime.hpp"

#include <algorithm>

namespace orvessa::support {

Runtime::Runtime(std::size_t workers) {
    if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
    contexts_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        contexts_.push_back(std::make_unique<asio::io_context>(1));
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

Runtime::~Runtime() { stop(); }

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
    static asio::thread_pool pool(std::max(4u, std::thread::hardware_concurrency()));
    return pool;
}

}  // namespace orvessa::support
