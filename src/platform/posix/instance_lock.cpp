#include "platform/instance_lock.hpp"

// The bridge listens on one socket without SO_REUSEPORT (platform/listeners.hpp), so the bind of
// its port is the lock: a second bridge's bind fails with EADDRINUSE while the first listens,
// and the port is free again once the process ends. POSIX has no abstract Unix sockets, and a
// lock file could outlive its process's network view; neither is needed.
namespace orvessa::platform {

std::expected<int, boost::system::error_code> take_instance_lock(std::string_view, unsigned short) { return -1; }

}  // namespace orvessa::platform
