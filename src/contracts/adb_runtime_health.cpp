/*
 * Turns the adb health part into a JSON object; value_from writes an empty optional as null, so
 * the keys are the same in every answer.
 */
#include "contracts/adb_runtime_health.hpp"

#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>

namespace orvessa::contracts {

boost::json::value to_json(const AdbRuntimeHealth& health) {
    return boost::json::object{
        {"pinned", health.pinned},
        {"adbAvailable", health.adb_available},
        {"adbVersion", boost::json::value_from(health.adb_version)},
        {"reason", boost::json::value_from(health.reason)},
    };
}

}  // namespace orvessa::contracts
