#include "support/descriptor_limit.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdint>

namespace orvessa::support {

std::size_t raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return descriptor_limit();
    if (limit.rlim_cur == limit.rlim_max) return descriptor_limit();
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
        // Some systems refuse a soft limit above what a process may open at all (macOS refuses
        // one above OPEN_MAX when the hard limit is unlimited): take that highest value then.
#ifdef OPEN_MAX
        if (raised.rlim_cur > OPEN_MAX && limit.rlim_cur < OPEN_MAX) {
            raised.rlim_cur = OPEN_MAX;
            ::setrlimit(RLIMIT_NOFILE, &raised);
        }
#endif
    }
    return descriptor_limit();
}

std::size_t descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t lowest_free_descriptor() {
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe < 0) return descriptor_limit();  // none free at all
    ::close(probe);
    return static_cast<std::size_t>(probe);
}

}  // namespace orvessa::support
