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

}  // namespace orvessa::contracts
