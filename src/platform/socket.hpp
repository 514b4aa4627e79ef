#pragma once

namespace orvessa::platform {

// A new socket (socket(2)'s `domain`, `type` and `protocol`) that children the bridge starts do
// not inherit, and that does not block when `non_blocking`; -1 with errno set when none could be
// made.
int open_socket(int domain, int type, int protocol, bool non_blocking = false);

}  // namespace orvessa::platform
