#pragma once

#include <boost/system/error_code.hpp>

#include <cstddef>

namespace orvessa::platform {

// How many listening sockets the bridge binds to its address for `workers` worker contexts,
// from 1 to `workers`; the first of them on the first context, and so on. Where there are fewer
// listeners than workers, the workers that accept hand connections to the others.
std::size_t listening_sockets(std::size_t workers);

// Prepares `socket`, a TCP socket opened and not bound yet, to be one of those listeners, which
// all bind one address.
boost::system::error_code share_listening_address(int socket);

}  // namespace orvessa::platform
