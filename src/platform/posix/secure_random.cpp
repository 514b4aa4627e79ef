#include "platform/secure_random.hpp"

// getentropy is declared in <unistd.h> by glibc and the BSDs, in <sys/random.h> by macOS.
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orvessa::platform {

// getentropy: the system's pool, at most 256 bytes a call, never cut short.
int fill_secure_random(std::span<unsigned char> bytes) {
    constexpr std::size_t most_per_call = 256;
    for (std::size_t filled = 0; filled < bytes.size();) {
        const std::size_t part = std::min(most_per_call, bytes.size() - filled);
        if (::getentropy(bytes.data() + filled, part) != 0) return errno;
        filled += part;
    }
    return 0;
}

}  // namespace orvessa::platform
