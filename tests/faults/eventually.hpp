#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace orvessa::faults {

// Waits until `done` holds, checking every 10 ms; false when it still does not after a
// generous bound, so that a fault that never clears fails instead of blocking.
inline bool eventually(const std::function<bool()>& done) {
    using namespace std::chrono_literals;
    for (const auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

}  // namespace orvessa::faults
