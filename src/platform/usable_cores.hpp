#pragma once

#include <cstddef>

namespace orvessa::platform {

// The cores this process may run on, at least 1: a process pinned to a few cores (taskset, a
// cgroup's cpuset) counts only those, not every core of the machine.
std::size_t usable_cores();

}  // namespace orvessa::platform
