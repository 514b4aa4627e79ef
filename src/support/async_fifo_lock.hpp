#pragma once

#include "support/async_fifo_semaphore.hpp"

#include <utility>

namespace orvessa::support {

// A lock held across waits, which is itself waited for without a thread: whoever asks while it
// is held queues, first come first served, and is resumed on its own executor when its turn
// comes. A cancelled wait leaves the queue and takes nothing. Usable from any threads; every
// copy of the handle is the same lock. It is the FIFO semaphore with a single permit.
class AsyncFifoLock {
public:
    // Holding the lock. Destroying it hands the lock to the first waiter, or frees it.
    using Held = AsyncFifoSemaphore::Permit;

    AsyncFifoLock() : permit_(1) {}

    // Waits for the lock; completes with it held, or with none when the wait was cancelled.
    // The completion always runs through the handler's associated executor (posted, never
    // inline), whichever thread released the lock. The wait honours per-operation cancellation
    // (any type) emitted on that executor.
    template <class CompletionToken>
    auto async_lock(CompletionToken&& token) {
        return permit_.async_acquire(std::forward<CompletionToken>(token));
    }

private:
    AsyncFifoSemaphore permit_;
};

}  // namespace orvessa::support
