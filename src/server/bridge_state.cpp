/*
 * Both constructors end in the two-argument one, which must copy the runtime into its own member
 * before moving it into the monitor; members are initialized in declaration order.
 */
#include "server/bridge_state.hpp"

#include "server/bridge_version.hpp"

namespace orvessa::server {

BridgeState::BridgeState(adb_runtime::AdbRuntime runtime)
    : BridgeState(std::move(runtime), security::OriginPolicy::from_default_sources()) {}

BridgeState::BridgeState(adb_runtime::AdbRuntime runtime, security::OriginPolicy policy)
    : adb_runtime(runtime),
      device_monitor(std::move(runtime)),
      origin_policy(std::make_shared<const security::OriginPolicy>(std::move(policy))),
      sessions(std::string(bridge_version), protocol_version) {}

}  // namespace orvessa::server
