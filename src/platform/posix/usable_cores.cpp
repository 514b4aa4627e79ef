#include "platform/usable_cores.hpp"

#include <algorithm>
#include <thread>

namespace orvessa::platform {

// POSIX has no affinity mask to read (macOS pins no process to cores), so every core of the
// machine counts.
std::size_t usable_cores() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace orvessa::platform
