#include "platform/usable_cores.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace orvessa::platform {

// The process's affinity mask; the machine's cores when it cannot be read.
std::size_t usable_cores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (::sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0)
        return static_cast<std::size_t>(CPU_COUNT(&cores));
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace orvessa::platform
