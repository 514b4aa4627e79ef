#pragma once

#include "support/async_fifo_semaphore.hpp"

#include <cstddef>

namespace orvessa::adb_runtime {

// The most adb children the bridge runs at once, whoever starts them. Each running child holds
// three of the bridge's descriptors (its two output pipes and its pidfd) and one process, so
// that a flood of requests waits for adb instead of taking the descriptors that the bridge
// needs to answer at all.
inline constexpr std::size_t max_adb_children = 32;

// Of those, how many the commands on a device (shell commands, the bug report) may take. The
// rest stay for the device list and the version probe, which are short and answer from the
// adb server: the device monitor and /health never wait behind minutes of device work.
inline constexpr std::size_t max_adb_device_commands = 24;

// Which share of the cap an adb run draws on.
enum class AdbLane {
    device_command,  // `adb -s <serial> ...`: runs on the device, for seconds or minutes
    adb_server,      // `adb devices -l`, `adb version`: answered by adb itself
};

// The slots for adb children, one first-come-first-served queue per lane. Shared by every copy
// of the runtime that the bridge made from one AdbRuntime.
class AdbChildSlots {
public:
    AdbChildSlots()
        : device_commands_(max_adb_device_commands), adb_server_(max_adb_children - max_adb_device_commands) {}

    support::AsyncFifoSemaphore& lane(AdbLane lane) {
        return lane == AdbLane::device_command ? device_commands_ : adb_server_;
    }

private:
    support::AsyncFifoSemaphore device_commands_;
    support::AsyncFifoSemaphore adb_server_;
};

}  // namespace orvessa::adb_runtime
