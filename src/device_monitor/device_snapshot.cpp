/*
 * Encodes a snapshot as a JSON object that has the same four keys in every state; a missing reason
 * is written as null, not left out.
 */
#include "device_monitor/device_snapshot.hpp"

#include "contracts/json_text.hpp"

#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>

namespace orvessa::device_monitor {

boost::json::value to_json(const DeviceSnapshot& snapshot) {
    return boost::json::object{
        {"state", contracts::wire_text(snapshot.state)},
        {"devices", contracts::to_json_array(snapshot.devices)},
        {"reason", boost::json::value_from(snapshot.reason)},
        {"updatedAt", snapshot.updated_at},
    };
}

}  // namespace orvessa::device_monitor
