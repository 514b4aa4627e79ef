#pragma once

#include "support/runtime.hpp"

#include <boost/system/error_code.hpp>

namespace orvessa::server {

// The address the bridge listens on, also the text of its banner.
inline constexpr const char* listen_address = "127.0.0.1";
inline constexpr unsigned short listen_port = 38950;

// Binds 127.0.0.1:38950, builds the shared state, starts the device monitor, logs the banner
// and serves until the process is killed. Returns only with the error that ended it (a failed
// bind returns at once, before anything else starts).
boost::system::error_code run_server(support::Runtime& runtime);

}  // namespace orvessa::server
