/*
 * Pins the exact JSON of sessions, the handshake and the events sent to clients. Shared session
 * and device constants are wrapped in each kind of event, and the serialised text is compared with
 * a literal that starts with the event's type. The device's expected text is kept once and
 * embedded in the events that carry a device, so the constant and its text must be changed
 * together.
 */
#include "contracts/bridge_event.hpp"
#include "contracts/bridge_session.hpp"
#include "contracts/json_text.hpp"
#include "contracts/wire_case.hpp"

namespace orvessa::contracts {
namespace {

using testing::WireCase;

const BridgeSession selected{.id = "selected-vq72",
                             .selected_device_id = "vq72-usb-SER1",
                             .selected_serial = "SER1",
                             .status = "selected"};
// A released session keeps its id and loses the device and serial, which are written as null, not
// left out.
const BridgeSession released{
    .id = "selected-vq72", .selected_device_id = std::nullopt, .selected_serial = std::nullopt, .status = "released"};

// Model is absent while the name is set, so a serialiser that confused the two neighbouring
// members would produce a different text.
const BridgeDevice device{.id = "vq72-usb-SER1",
                          .connection_type = "usb",
                          .serial = "SER1",
                          .model = std::nullopt,
                          .device_name = "vq72",
                          .state = BridgeDeviceState::ready,
                          .authorization_state = "authorized",
                          .last_seen_at = "2024-03-01T12:00:05Z",
                          .selected_session_id = std::nullopt};

// Must match the device constant above member by member, in wire order. It is a fragment: the
// event tests put it after "device": and add the closing brace themselves.
constexpr const char* device_text =
    R"({"id":"vq72-usb-SER1","connectionType":"usb","serial":"SER1","model":null,"deviceName":"vq72",)"
    R"("state":"ready","authorizationState":"authorized","lastSeenAt":"2024-03-01T12:00:05Z",)"
    R"("selectedSessionId":null})";

TEST(BridgeSessionWire, SessionsAndHandshakeAreWrittenExactly) {
    // The expiry is held as a number, yet must appear in quotes as "1709294400", whereas the
    // protocol version 1 stays unquoted.
    const BridgeSessionHandshake handshake{
        .token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
        .expires_at = 1709294400,
        .bridge_version = "0.2.1",
        .protocol_version = 1};
    const WireCase cases[] = {
        {"selected", json_text(selected),
         R"({"id":"selected-vq72","selectedDeviceId":"vq72-usb-SER1","selectedSerial":"SER1","status":"selected"})"},
        {"released", json_text(released),
         R"({"id":"selected-vq72","selectedDeviceId":null,"selectedSerial":null,"status":"released"})"},
        // expiresAt is a string of digits, protocolVersion a number.
        {"handshake", json_text(handshake),
         R"({"token":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",)"
         R"("expiresAt":"1709294400","bridgeVersion":"0.2.1","protocolVersion":1})"},
    };
    testing::expect_wire_texts(cases);
}

TEST(BridgeEventWire, TypeComesFirstThenTheVariantKeysInOrder) {
    // The two texts differ in the type alone, so a client has nothing else to tell an attached
    // device from a changed one. The std::string conversion is needed because two character
    // pointers cannot be added.
    const std::string attached = R"({"type":"device.attached","device":)" + std::string(device_text) + "}";
    const std::string changed = R"({"type":"device.stateChanged","device":)" + std::string(device_text) + "}";
    // Each event is wrapped in BridgeEvent first, so json_text receives the variant and not the
    // alternative. The detached event carries flat id, serial and time members instead of a nested
    // device, and its serial may be null.
    const WireCase cases[] = {
        {"attached", json_text(BridgeEvent{DeviceAttachedEvent{device}}), attached},
        {"state changed", json_text(BridgeEvent{DeviceStateChangedEvent{device}}), changed},
        {"detached", json_text(BridgeEvent{DeviceDetachedEvent{"vq72-usb-SER1", "SER1", "2024-03-01T12:00:05Z"}}),
         R"({"type":"device.detached","deviceId":"vq72-usb-SER1","serial":"SER1","lastSeenAt":"2024-03-01T12:00:05Z"})"},
        {"detached without serial", json_text(BridgeEvent{DeviceDetachedEvent{"x", std::nullopt, "2024-03-01T12:00:05Z"}}),
         R"({"type":"device.detached","deviceId":"x","serial":null,"lastSeenAt":"2024-03-01T12:00:05Z"})"},
        {"connected", json_text(BridgeEvent{SessionConnectedEvent{selected}}),
         R"({"type":"session.connected","session":{"id":"selected-vq72","selectedDeviceId":"vq72-usb-SER1",)"
         R"("selectedSerial":"SER1","status":"selected"}})"},
        {"disconnected", json_text(BridgeEvent{SessionDisconnectedEvent{released}}),
         R"({"type":"session.disconnected","session":{"id":"selected-vq72","selectedDeviceId":null,)"
         R"("selectedSerial":null,"status":"released"}})"},
    };
    testing::expect_wire_texts(cases);
}

}  // namespace
}  // namespace orvessa::contracts
