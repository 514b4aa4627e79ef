/*
 * Feeds literal device listings, in the format of adb's long device list, through
 * snapshot_from_adb_output and compares the result with a snapshot built by hand. The helpers
 * listed, vanished and snapshot build the expected side and stamp it with the same time that is
 * passed to the code under test, so no clock is involved. Further tests call the pieces below it
 * directly: the lookup of one field, the parsing of one line, and the check that a finished device
 * record is a supported one. That last check is stricter than the parser, so a device can be
 * listed and still not be supported.
 */
#include "device_monitor/snapshot_from_adb_output.hpp"

#include "contracts/json_text.hpp"
#include "device_monitor/adb_device_line.hpp"
#include "device_monitor/device_identity.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvessa::device_monitor {
namespace {

using contracts::BridgeDevice;
using contracts::BridgeDeviceState;

// Goes into the calls under test as well as into the expected last_seen_at and updated_at, which
// is what makes exact comparison possible.
constexpr const char* at = "2024-02-29T13:05:09Z";

// Expected record for a device that adb did list. The id is derived from the serial, so "SER1"
// gives "vq72-usb-SER1"; the other values are given by the caller because they depend on the line.
BridgeDevice listed(std::string serial, std::optional<std::string> model, std::optional<std::string> name,
                    BridgeDeviceState state, std::string authorization) {
    return {.id = "vq72-usb-" + serial,
            .connection_type = "usb",
            .serial = serial,
            .model = std::move(model),
            .device_name = std::move(name),
            .state = state,
            .authorization_state = std::move(authorization),
            .last_seen_at = at,
            .selected_session_id = std::nullopt};
}

// Expected record for a selected device that is missing from the listing. Only the selection hint
// is known then, so model and name stay empty. Id and serial are separate arguments because the
// serial is the hint without its usual prefix: "vq72-usb-ABC" gives "ABC", while "xyz" has no
// prefix and serves as both.
BridgeDevice vanished(std::string id, std::string serial) {
    return {.id = std::move(id),
            .connection_type = "usb",
            .serial = std::move(serial),
            .model = std::nullopt,
            .device_name = std::nullopt,
            .state = BridgeDeviceState::detached,
            .authorization_state = "unknown",
            .last_seen_at = at,
            .selected_session_id = std::nullopt};
}

// The reason stays empty unless a case passes one, which here only the detached and
// adb_unavailable cases do.
DeviceSnapshot snapshot(BridgeDeviceState state, std::vector<BridgeDevice> devices,
                        std::optional<std::string> reason = std::nullopt) {
    return {.state = state, .devices = std::move(devices), .reason = std::move(reason), .updated_at = at};
}

// The model comes from the `model:` field and the name from `device:`; the `product:foo` in the
// matching lines leaves no trace in the record.
const BridgeDevice remote_ready =
    listed("SER1", "VQ72_Remote", "vq72", BridgeDeviceState::ready, "authorized");

// The state is chosen in steps. A failed enumeration gives adb_unavailable, even with a selection
// hint. Otherwise one ready device makes the whole snapshot ready, and without one the first
// listed device decides. Only when nothing is listed does the hint count: a non-blank one gives
// detached, a blank one no_device.
TEST(SnapshotFromAdbOutput, DeviceLinesAndOverallState) {
    struct Case {
        const char* name;
        const char* hint;
        // Either the text adb printed or an error message; the message is expected to come back
        // unchanged as the snapshot's reason.
        std::expected<std::string, std::string> enumeration;
        DeviceSnapshot expected;
    };
    // A line is listed only if it has a USB transport and a field that names the remote. The
    // emulator and network rows have the name but no `usb:` field, the other phone has `usb:` but
    // no matching name, and all three give an empty list. SER3 is listed through its product
    // alone, yet its model and name stay empty because product fills neither. The header line is
    // optional, as several rows start directly with a device.
    const Case cases[] = {
        {"header only", "", "List of devices attached\n\n", snapshot(BridgeDeviceState::no_device, {})},
        {"the remote, ready", "",
         "List of devices attached\nSER1 device usb:1-1 product:foo model:VQ72_Remote device:vq72 transport_id:3\n",
         snapshot(BridgeDeviceState::ready, {remote_ready})},
        {"CRLF line ends, tabs and runs of blanks", "",
         "List of devices attached\r\n\r\n  SER1\tdevice   usb:1-1\tmodel:VQ72_Remote device:vq72\r\n",
         snapshot(BridgeDeviceState::ready, {remote_ready})},
        {"unauthorized without naming fields is not listed", "",
         "SER1 unauthorized usb:1-1 transport_id:3\n", snapshot(BridgeDeviceState::no_device, {})},
        {"offline", "", "SER2 offline usb:2-1 model:VQ72\n",
         snapshot(BridgeDeviceState::offline,
                  {listed("SER2", "VQ72", std::nullopt, BridgeDeviceState::offline, "unknown")})},
        {"recovery counts as offline", "", "SER2 recovery usb:2-1 model:VQ72\n",
         snapshot(BridgeDeviceState::offline,
                  {listed("SER2", "VQ72", std::nullopt, BridgeDeviceState::offline, "unknown")})},
        {"emulator without a USB transport", "",
         "emulator-5554 device product:vq72 model:VQ72_Remote device:vq72 transport_id:1\n",
         snapshot(BridgeDeviceState::no_device, {})},
        {"network device", "", "192.168.1.5:5555 device product:vq72 model:VQ72 device:vq72\n",
         snapshot(BridgeDeviceState::no_device, {})},
        {"other phone over USB", "", "PIXEL7 device usb:1-2 product:panther model:Pixel_7 device:panther\n",
         snapshot(BridgeDeviceState::no_device, {})},
        {"named by product only", "", "SER3 device usb:1-3 product:quillora_x transport_id:4\n",
         snapshot(BridgeDeviceState::ready,
                  {listed("SER3", std::nullopt, std::nullopt, BridgeDeviceState::ready, "authorized")})},
        {"any ready device makes the poll ready", "",
         "SER1 unauthorized usb:1-1 model:VQ72\nSER2 device usb:1-2 model:VQ72\n",
         snapshot(BridgeDeviceState::ready,
                  {listed("SER1", "VQ72", std::nullopt, BridgeDeviceState::unauthorized, "unauthorized"),
                   listed("SER2", "VQ72", std::nullopt, BridgeDeviceState::ready, "authorized")})},
        {"otherwise the first device's state", "",
         "SER1 offline usb:1-1 model:VQ72\nSER2 unauthorized usb:1-2 model:VQ72\n",
         snapshot(BridgeDeviceState::offline,
                  {listed("SER1", "VQ72", std::nullopt, BridgeDeviceState::offline, "unknown"),
                   listed("SER2", "VQ72", std::nullopt, BridgeDeviceState::unauthorized, "unauthorized")})},
        {"a listed device makes the selection hint irrelevant", "vq72-usb-OTHER",
         "SER1 device usb:1-1 product:foo model:VQ72_Remote device:vq72\n",
         snapshot(BridgeDeviceState::ready, {remote_ready})},
        {"vanished selection with the usual id", "vq72-usb-ABC", "List of devices attached\n",
         snapshot(BridgeDeviceState::detached, {vanished("vq72-usb-ABC", "ABC")},
                  "Selected VQ72 is no longer visible over USB")},
        {"vanished selection with another id", "xyz", "",
         snapshot(BridgeDeviceState::detached, {vanished("xyz", "xyz")},
                  "Selected VQ72 is no longer visible over USB")},
        {"blank selection hint", " \t ", "List of devices attached\n", snapshot(BridgeDeviceState::no_device, {})},
        {"adb failure", "vq72-usb-ABC", std::unexpected("Pinned adb device enumeration failed"),
         snapshot(BridgeDeviceState::adb_unavailable, {}, "Pinned adb device enumeration failed")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing the JSON text makes a failure readable and covers the fields json_text writes,
        // including the order of the devices.
        EXPECT_EQ(contracts::json_text(snapshot_from_adb_output(c.hint, c.enumeration, at)),
                  contracts::json_text(c.expected));
    }
}

TEST(SnapshotFromAdbOutput, IdentifyingFieldValues) {
    // An empty value and no value are different results: `product:` has a known key with nothing
    // after it, while `usb:1-1` has a value but its key does not identify a device.
    const std::pair<const char*, std::optional<std::string_view>> cases[] = {
        {"model:VQ72", "VQ72"},
        {"vendor_id:orvessa:2", "orvessa:2"},  // the value runs from the first colon
        {"product:", ""},
        {"Model:VQ72", std::nullopt},  // keys are compared exactly
        {"model_name:VQ72", std::nullopt},
        {"usb:1-1", std::nullopt},
        {"model", std::nullopt},
    };
    for (const auto& [token, value] : cases) {
        SCOPED_TRACE(token);
        EXPECT_EQ(adb_field_value(token), value);
    }

    // The first field with the key wins, even if it is empty, so `model:` hides the later
    // `model:VQ72`. The key must match as a whole: a search for "device" passes over `device_id:7`
    // and finds "vq72".
    const std::string_view fields[] = {"usb:1-1", "device_id:7", "model:", "model:VQ72", "device:vq72"};
    EXPECT_EQ(metadata_value(fields, "model"), "");
    EXPECT_EQ(metadata_value(fields, "device"), "vq72");
    EXPECT_EQ(metadata_value(fields, "product"), std::nullopt);

    // Any identifying key may name the remote, in any letter case; a bare `usb:` is a USB transport.
    const char* accepted[] = {"S device usb: vendor:ORVESSA", "S device usb:1 pid:x vid:Quillora-7"};
    for (const char* line : accepted) EXPECT_TRUE(parse_adb_device_line(line, at)) << line;
    // Each line breaks one requirement: `usbx:` is not the USB key, `serialno` is not an
    // identifying key although its value matches, and a lone serial has neither state nor fields.
    const char* rejected[] = {"S device usbx:1 model:VQ72", "S device usb:1 serialno:vq72", "S"};
    for (const char* line : rejected) EXPECT_FALSE(parse_adb_device_line(line, at)) << line;
}

// Works on a finished record instead of adb text, so it can rely only on what the record keeps.
TEST(SupportedVq72UsbDevice, NeedsAUsbIdOfItsSerialAndANamingModelOrDeviceName) {
    // The model does not name the remote here; the device name alone has to be enough.
    auto by_device_name = listed("SER1", "Pixel", "Quillora", BridgeDeviceState::ready, "authorized");
    auto other_transport = remote_ready;
    other_transport.connection_type = "tcp";
    // The bare serial lacks the "vq72-usb-" prefix, so the id no longer matches the serial it
    // should be built from.
    auto foreign_id = remote_ready;
    foreign_id.id = "SER1";
    // The parser accepts the SER3 line because of its product, but the record has no product field
    // and both its model and name are empty, so the check refuses it. The vanished record fails
    // for its id as well as for its missing names.
    const std::pair<BridgeDevice, bool> cases[] = {
        {remote_ready, true},
        {by_device_name, true},
        {*parse_adb_device_line("SER3 device usb:1-3 product:quillora_x", at), false},
        {other_transport, false},
        {foreign_id, false},
        {vanished("xyz", "xyz"), false},
    };
    for (const auto& [device, supported] : cases) {
        SCOPED_TRACE(contracts::json_text(device));
        EXPECT_EQ(is_supported_vq72_usb_device(device), supported);
    }
}

}  // namespace
}  // namespace orvessa::device_monitor
