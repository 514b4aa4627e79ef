#pragma once

#include <unistd.h>

#include <utility>

namespace orvessa::platform {

// Owns one file descriptor and closes it when destroyed, on every path out; -1 owns nothing.
// Moving or releasing hands the descriptor over and leaves -1 behind.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&&) = delete;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }

    int get() const { return fd_; }

    // Gives the descriptor to the caller, who closes it from now on.
    int release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_;
};

}  // namespace orvessa::platform
