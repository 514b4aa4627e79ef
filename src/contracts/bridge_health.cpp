/*
 * Builds the health record of a running bridge and writes it as JSON. `running` repeats the adb
 * findings at the top level, so the same facts are written twice, under different rules for absent
 * values.
 */
#include "contracts/bridge_health.hpp"

#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>

#include <utility>

namespace orvessa::contracts {

boost::json::value to_json(const AdbRuntimeHealth& health) {
    return boost::json::object{
        {"pinned", health.pinned},
        {"adbAvailable", health.adb_available},
        {"adbVersion", boost::json::value_from(health.adb_version)},
        {"reason", boost::json::value_from(health.reason)},
    };
}

BridgeHealth BridgeHealth::running(std::string version, std::string platform,
                                   AdbRuntimeHealth adb_runtime) {
    BridgeHealth health;
    health.bridge_installed = true;
    health.bridge_running = true;
    health.adb_available = adb_runtime.adb_available;
    health.version = std::move(version);
    health.platform = std::move(platform);
    // Version and reason are copied, not moved, since the nested part needs them too; the move of
    // the whole part must stay after these reads.
    health.adb_version = adb_runtime.adb_version;
    health.reason = adb_runtime.reason;
    health.adb_runtime = std::move(adb_runtime);
    return health;
}

boost::json::value to_json(const BridgeHealth& health) {
    boost::json::object out{
        {"bridgeInstalled", health.bridge_installed},
        {"bridgeRunning", health.bridge_running},
        {"adbAvailable", health.adb_available},
        {"version", health.version},
        {"platform", health.platform},
    };
    // With no adb version the top level has no adbVersion key, while the nested adbRuntime object
    // still shows adbVersion as null.
    if (health.adb_version) out.emplace("adbVersion", *health.adb_version);
    if (health.reason) out.emplace("reason", *health.reason);
    if (health.lan_subnet_prefix) out.emplace("lanSubnetPrefix", *health.lan_subnet_prefix);
    out.emplace("adbRuntime", to_json(health.adb_runtime));
    return out;
}

}  // namespace orvessa::contracts
