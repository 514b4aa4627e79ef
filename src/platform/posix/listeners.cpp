#include "platform/listeners.hpp"

// One listener: SO_REUSEPORT on macOS lets sockets share a port but does not spread connections
// over them (FreeBSD's SO_REUSEPORT_LB does; macOS has none such). The worker of the listener hands
// each connection it accepts to the worker serving the fewest, and its bind, without
// SO_REUSEPORT, keeps a second bridge off the port.
namespace orvessa::platform {

std::size_t listening_sockets(std::size_t workers) { return workers == 0 ? 0 : 1; }

boost::system::error_code share_listening_address(int) { return {}; }

}  // namespace orvessa::platform
