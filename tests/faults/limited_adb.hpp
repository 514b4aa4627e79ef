#pragma once

#include <chrono>
#include <cstddef>

#include "adb_runtime/adb_runtime.hpp"
#include "fixtures/fake_adb.hpp"

namespace orvessa::faults {

inline constexpr std::size_t MiB = std::size_t{1} << 20;

// The fake adb's runtime with the given bounds in place of the bridge's defaults, so that a
// hang costs a test a second or so rather than the real time-outs.
inline adb_runtime::AdbRuntime limited(const testing::FakeAdb& adb, adb_runtime::AdbInvocationLimits limits) {
    auto runtime = adb.runtime();
    runtime.limits = limits;
    return runtime;
}

}  // namespace orvessa::faults
