#pragma once

#include <chrono>
#include <cstddef>
#include <string>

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

// The UTF-8 replacement character, which stands in for bytes of adb's output that are not UTF-8.
inline const std::string replacement = "\xEF\xBF\xBD";

// A package listing cut off in the middle of its second line.
inline const std::string partial_packages =
    "package:/data/app/a/base.apk=com.example.a versionCode:1\npackage:/data/app/b/ba";

}  // namespace orvessa::faults
