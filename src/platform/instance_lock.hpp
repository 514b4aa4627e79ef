#pragma once

#include <boost/system/error_code.hpp>

#include <expected>
#include <string_view>

namespace orvessa::platform {

// Takes the lock that keeps a second bridge off the listening address `address` (dotted) and
// `port` before the bridge binds there. The lock is held by the descriptor returned until it is
// closed, and by nothing (-1) where the bind of the listener itself is the lock. Fails with
// EADDRINUSE ("Address already in use") while another process holds it, as a taken port does.
std::expected<int, boost::system::error_code> take_instance_lock(std::string_view address, unsigned short port);

}  // namespace orvessa::platform
