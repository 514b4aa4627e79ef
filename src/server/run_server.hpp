#pragma once

#include "support/runtime.hpp"

#include <boost/system/error_code.hpp>

namespace orvessa::server {

// Binds the listen address (support::listen_authority), builds the shared state, starts the
// device monitor, logs the banner and serves until the process is killed. Returns only with the
// error that ended it (a failed bind returns at once, before anything else starts).
boost::system::error_code run_server(support::Runtime& runtime);

}  // namespace orvessa::server
