#pragma once

#include <boost/json/fwd.hpp>

#include <optional>
#include <string>

namespace orvessa::contracts {

// The adb part of the health record: whether the pinned adb answered its version probe.
struct AdbRuntimeHealth {
    bool pinned = true;
    bool adb_available = false;
    std::optional<std::string> adb_version;
    std::optional<std::string> reason;
};

// Every key is written; absent values as null.
boost::json::value to_json(const AdbRuntimeHealth& health);

// The answer of the health route. The optional top-level keys are left out when absent, while
// the nested adb part always writes its keys, with null for absent values.
struct BridgeHealth {
    bool bridge_installed = true;
    bool bridge_running = true;
    bool adb_available = false;
    std::string version;
    std::string platform;
    std::optional<std::string> adb_version;
    std::optional<std::string> reason;
    std::optional<std::string> lan_subnet_prefix;
    AdbRuntimeHealth adb_runtime;

    // A running bridge: adb availability, version and reason copied from the adb part,
    // no LAN prefix yet.
    static BridgeHealth running(std::string version, std::string platform, AdbRuntimeHealth adb_runtime);
};

boost::json::value to_json(const BridgeHealth& health);

}  // namespace orvessa::contracts
