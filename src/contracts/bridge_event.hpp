/*
 * Defines the event records and the variant that carries one of them at a time. The kind of an
 * event lies in its C++ type: the static `type` text takes no room in the object and plays no part
 * in a record's own equality.
 */
#pragma once

#include "contracts/bridge_device.hpp"
#include "contracts/bridge_session.hpp"

#include <boost/json/fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvessa::contracts {

// The events of the live stream. Each knows its `type` text, written as the first key.

struct DeviceAttachedEvent {
    static constexpr std::string_view type = "device.attached";
    BridgeDevice device;
    friend bool operator==(const DeviceAttachedEvent&, const DeviceAttachedEvent&) = default;
};

// Carries no device record, so a receiver that wants the model or name must have kept it from an
// earlier event.
struct DeviceDetachedEvent {
    static constexpr std::string_view type = "device.detached";
    std::string device_id;
    std::optional<std::string> serial;
    std::string last_seen_at;
    friend bool operator==(const DeviceDetachedEvent&, const DeviceDetachedEvent&) = default;
};

// Holds the device as it is after the change; the earlier state is not included.
struct DeviceStateChangedEvent {
    static constexpr std::string_view type = "device.stateChanged";
    BridgeDevice device;
    friend bool operator==(const DeviceStateChangedEvent&, const DeviceStateChangedEvent&) = default;
};

struct SessionConnectedEvent {
    static constexpr std::string_view type = "session.connected";
    BridgeSession session;
    friend bool operator==(const SessionConnectedEvent&, const SessionConnectedEvent&) = default;
};

// Has the same payload as the connected event; only the type tells the two apart.
struct SessionDisconnectedEvent {
    static constexpr std::string_view type = "session.disconnected";
    BridgeSession session;
    friend bool operator==(const SessionDisconnectedEvent&, const SessionDisconnectedEvent&) = default;
};

using BridgeEvent = std::variant<DeviceAttachedEvent, DeviceDetachedEvent, DeviceStateChangedEvent,
                                 SessionConnectedEvent, SessionDisconnectedEvent>;

boost::json::value to_json(const BridgeEvent& event);

}  // namespace orvessa::contracts
