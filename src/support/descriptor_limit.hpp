#pragma once

#include <cstddef>

namespace orvessa::support {

// Raises the process's soft limit on open descriptors to its hard limit, so that a bridge
// started with a low soft limit (1,024 under a systemd user service) can hold what its caps
// allow. Where the hard limit is unlimited or more than the system grants, the highest value
// the system takes is used instead. A failure leaves the limit as it was: the bridge then works
// within the lower one. Returns the soft limit in force afterwards.
std::size_t raise_descriptor_limit();

// The soft limit on open descriptors; SIZE_MAX when there is none.
std::size_t descriptor_limit();

// The lowest descriptor number not in use. Descriptors are numbered from the lowest free one,
// so this is how many the process holds when it holds no gaps, and at least a lower bound.
std::size_t lowest_free_descriptor();

}  // namespace orvessa::support
