#pragma once

#include <optional>

#include "adb_runtime/adb_runtime.hpp"
#include "security/origin_policy.hpp"
#include "server/bridge_state.hpp"

namespace orvessa::server::testing {

// An origin the default policy allows.
inline constexpr const char* allowed = "http://localhost:8081";

// A bridge state with no adb to run and the default origin policy.
inline BridgeState unconfigured_state() {
    return BridgeState{adb_runtime::AdbRuntime::at("/nonexistent/platform-tools"),
                       security::OriginPolicy::from_values(std::nullopt, std::nullopt)};
}

}  // namespace orvessa::server::testing
