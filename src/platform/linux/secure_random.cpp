#include "platform/secure_random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace orvessa::platform {

// getrandom(2): the kernel's pool, which blocks only until it was first seeded.
int fill_secure_random(std::span<unsigned char> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const auto got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        filled += static_cast<std::size_t>(got);
    }
    return 0;
}

}  // namespace orvessa::platform
