#pragma once

#include <span>

namespace orvessa::platform {

// Fills `bytes` from the system's cryptographically secure random source; 0, or the errno that
// kept it from doing so.
int fill_secure_random(std::span<unsigned char> bytes);

}  // namespace orvessa::platform
