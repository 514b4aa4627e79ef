/*
 * Pins the JSON that clients receive for devices and device snapshots, byte for byte, including
 * key order and explicit nulls. One test maps the state enumerators to their texts; the other
 * builds records, serialises them with json_text and hands the pairs to expect_wire_texts. Since
 * whole strings are compared, renaming, reordering or dropping a key in the serialiser fails a
 * case.
 */
#include "contracts/bridge_device.hpp"
#include "contracts/json_text.hpp"
#include "contracts/wire_case.hpp"
#include "device_monitor/device_snapshot.hpp"

#include <utility>

namespace orvessa::contracts {
namespace {

using testing::WireCase;

// Gives the cases a device in which everything but the state is fixed, so their expected texts
// differ just where a case changes something. The designated initialisers must follow the
// declaration order of BridgeDevice.
BridgeDevice remote(BridgeDeviceState state) {
    return {.id = "vq72-usb-SER1",
            .connection_type = "usb",
            .serial = "SER1",
            .model = "VQ72_Remote",
            .device_name = "vq72",
            .state = state,
            .authorization_state = "authorized",
            .last_seen_at = "2024-03-01T12:00:05Z",
            .selected_session_id = std::nullopt};
}

TEST(BridgeDeviceWire, StatesHaveTheirWireTexts) {
    // The texts use hyphens where the enumerators have underscores, as in no_device and
    // "no-device", so they cannot be derived by printing the enumerator's name. A new state needs
    // its own row, as nothing here enumerates the type.
    const std::pair<BridgeDeviceState, const char*> cases[] = {
        {BridgeDeviceState::no_device, "no-device"},
        {BridgeDeviceState::unauthorized, "unauthorized"},
        {BridgeDeviceState::offline, "offline"},
        {BridgeDeviceState::ready, "ready"},
        {BridgeDeviceState::detached, "detached"},
        {BridgeDeviceState::adb_unavailable, "adb-unavailable"},
    };
    for (const auto& [state, text] : cases) EXPECT_EQ(wire_text(state), text);
}

TEST(BridgeDeviceWire, DevicesAndSnapshotsAreWrittenExactly) {
    auto selected = remote(BridgeDeviceState::ready);
    // Setting this one member turns the null at the end of the listed device's text into
    // "selected-vq72"; the key is present either way.
    selected.selected_session_id = "selected-vq72";
    // A device without model or name keeps both keys, as null.
    BridgeDevice vanished{.id = "xyz",
                          .connection_type = "usb",
                          .serial = "xyz",
                          .model = std::nullopt,
                          .device_name = std::nullopt,
                          .state = BridgeDeviceState::detached,
                          .authorization_state = "unknown",
                          .last_seen_at = "2024-03-01T12:00:07Z",
                          .selected_session_id = std::nullopt};
    // Covers the empty forms: the device list must become [] and not null, while the absent reason
    // must become null and not an empty string.
    const device_monitor::DeviceSnapshot empty{
        .state = BridgeDeviceState::no_device, .devices = {}, .reason = std::nullopt, .updated_at = "1970-01-01T00:00:00Z"};
    // Two devices are needed to show the comma between them and that their order in the vector is
    // kept.
    const device_monitor::DeviceSnapshot detached{.state = BridgeDeviceState::detached,
                                                  .devices = {vanished, remote(BridgeDeviceState::unauthorized)},
                                                  .reason = "Selected VQ72 is no longer visible over USB",
                                                  .updated_at = "2024-03-01T12:00:07Z"};

    // The last case builds its expected text from json_text of the two devices, so it checks the
    // enclosing object and the array alone. The device layout itself is fixed by the literal texts
    // of the cases before it.
    const WireCase cases[] = {
        {"listed device", json_text(remote(BridgeDeviceState::offline)),
         R"({"id":"vq72-usb-SER1","connectionType":"usb","serial":"SER1","model":"VQ72_Remote",)"
         R"("deviceName":"vq72","state":"offline","authorizationState":"authorized",)"
         R"("lastSeenAt":"2024-03-01T12:00:05Z","selectedSessionId":null})"},
        {"selected device", json_text(selected),
         R"({"id":"vq72-usb-SER1","connectionType":"usb","serial":"SER1","model":"VQ72_Remote",)"
         R"("deviceName":"vq72","state":"ready","authorizationState":"authorized",)"
         R"("lastSeenAt":"2024-03-01T12:00:05Z","selectedSessionId":"selected-vq72"})"},
        {"device without model or name", json_text(vanished),
         R"({"id":"xyz","connectionType":"usb","serial":"xyz","model":null,"deviceName":null,)"
         R"("state":"detached","authorizationState":"unknown","lastSeenAt":"2024-03-01T12:00:07Z",)"
         R"("selectedSessionId":null})"},
        {"empty snapshot", json_text(empty),
         R"({"state":"no-device","devices":[],"reason":null,"updatedAt":"1970-01-01T00:00:00Z"})"},
        {"snapshot with reason", json_text(detached),
         R"({"state":"detached","devices":[)" + json_text(vanished) + "," +
             json_text(remote(BridgeDeviceState::unauthorized)) +
             R"(],"reason":"Selected VQ72 is no longer visible over USB","updatedAt":"2024-03-01T12:00:07Z"})"},
    };
    testing::expect_wire_texts(cases);
}

}  // namespace
}  // namespace orvessa::contracts
