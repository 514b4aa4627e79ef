#pragma once

#include "adb_runtime/adb_runtime.hpp"
#include "device_monitor/device_monitor.hpp"
#include "security/origin_policy.hpp"
#include "session/bridge_session_store.hpp"
#include "support/single_permit.hpp"

#include <memory>

namespace orvessa::server {

// The state every route works with. A copy is a handle: the immutable parts are copied
// (or shared read-only), the shared parts are shared. Nothing in it is replaced after start-up.
struct BridgeState {
    adb_runtime::AdbRuntime adb_runtime;
    device_monitor::DeviceMonitor device_monitor;
    std::shared_ptr<const security::OriginPolicy> origin_policy;
    session::BridgeSessionStore sessions;
    support::SinglePermit bugreport_permit;  // held by the one bug report being collected

    // Builds the device monitor (no adb runs yet) and the session store. Reads the allowed
    // origins and the extension ID from the environment, once.
    explicit BridgeState(adb_runtime::AdbRuntime runtime);
    BridgeState(adb_runtime::AdbRuntime runtime, security::OriginPolicy policy);
};

}  // namespace orvessa::server
