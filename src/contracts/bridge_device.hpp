#pragma once

#include <boost/json/fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace orvessa::contracts {

// The state of one device, or of a whole device poll.
enum class BridgeDeviceState { no_device, unauthorized, offline, ready, detached, adb_unavailable };

// The wire text of a state: "no-device", "unauthorized", "offline", "ready", "detached",
// "adb-unavailable".
std::string_view wire_text(BridgeDeviceState state);

// One VQ72 remote as the bridge lists it.
struct BridgeDevice {
    std::string id;
    std::string connection_type;
    std::string serial;
    std::optional<std::string> model;
    std::optional<std::string> device_name;
    BridgeDeviceState state = BridgeDeviceState::no_device;
    std::string authorization_state;
    std::string last_seen_at;
    std::optional<std::string> selected_session_id;

    friend bool operator==(const BridgeDevice&, const BridgeDevice&) = default;
};

boost::json::value to_json(const BridgeDevice& device);

}  // namespace orvessa::contracts
