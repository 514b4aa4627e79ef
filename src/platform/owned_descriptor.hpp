#pragma once

#include <unistd.h>

#include <utility>

namespace orvessa::platform {

// Closes one file descriptor on every way out of a platform call, unless it is handed to the
// caller; -1 owns nothing. (support::UniqueFd is the bridge's own, above this module.)
class OwnedDescriptor {
public:
    explicit OwnedDescriptor(int fd) : fd_(fd) {}
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
    ~OwnedDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }

    int get() const { return fd_; }
    int release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_;
};

}  // namespace orvessa::platform
