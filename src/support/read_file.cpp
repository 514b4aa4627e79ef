/*
 * Reads a file to its end in chunks through a descriptor that UniqueFd owns, and turns a failed
 * open or read into the system's message.
 */
#include "support/read_file.hpp"

#include "support/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace orvessa::support {

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(std::system_category().message(errno));
    std::string bytes;
    std::array<char, 65536> chunk;
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
        // A signal that interrupts the read is no failure: the loop reads again, and the bytes
        // gathered so far stay.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            return std::unexpected(std::system_category().message(errno));
        }
        if (n == 0) break;
        bytes.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return bytes;
}

}  // namespace orvessa::support
