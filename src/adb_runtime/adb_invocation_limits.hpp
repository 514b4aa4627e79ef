#pragma once

#include <chrono>
#include <cstddef>

namespace orvessa::adb_runtime {

// How long each ready-made adb invocation may run, and how much it may print, before its child
// is killed and the invocation fails. An adb that hangs (a wedged adb server, a USB transport
// that stopped answering) would otherwise hold the device monitor's polling task, or a route's
// request, for ever.
struct AdbInvocationLimits {
    // `adb version` answers from the executable itself, without the adb server.
    std::chrono::milliseconds version_timeout{std::chrono::seconds(10)};
    // `adb devices -l` may first start the adb server, which takes a few seconds.
    std::chrono::milliseconds devices_timeout{std::chrono::seconds(10)};
    // Shell commands run on the device: `pm uninstall` of an update to a system app makes the
    // device fall back to, and re-optimise, the factory version, and `dumpsys` or `pm list` on
    // a busy device take several seconds; a minute leaves room for both.
    std::chrono::milliseconds shell_timeout{std::chrono::seconds(60)};
    // Standard output and standard error together. A device list or a package listing is a few
    // hundred kilobytes at most; this only stops an adb that prints without end.
    std::size_t output_limit = std::size_t{64} << 20;

    friend bool operator==(const AdbInvocationLimits&, const AdbInvocationLimits&) = default;
};

}  // namespace orvessa::adb_runtime
