/*
 * Feeds pairs of device snapshots to device_events and checks which events describe the step from
 * the first to the second. Devices are matched across the pair by identity, and the expected order
 * is changes and arrivals in the current list's order, followed by disappearances. Events are
 * compared through their JSON text, so type, members and times all count.
 */
#include "device_monitor/device_events.hpp"

#include "contracts/json_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvessa::device_monitor {
namespace {

using contracts::BridgeDevice;
using contracts::BridgeDeviceState;
using contracts::BridgeEvent;

BridgeDevice device(std::string serial, BridgeDeviceState state, std::string seen_at) {
    // The id is derived from the serial, so two devices built with the same letter are the same
    // device at different moments.
    return {.id = "vq72-usb-" + serial,
            .connection_type = "usb",
            .serial = serial,
            .model = "VQ72",
            .device_name = std::nullopt,
            .state = state,
            .authorization_state = "unknown",
            .last_seen_at = std::move(seen_at),
            .selected_session_id = std::nullopt};
}

DeviceSnapshot with(std::vector<BridgeDevice> devices) {
    // State and reason are the same in every snapshot, even an empty one, so the expected events
    // can come from the device lists alone.
    return {.state = BridgeDeviceState::ready, .devices = std::move(devices), .reason = {}, .updated_at = "t"};
}

// The time is taken from the device passed in. Passing the previous entry expects the last
// sighting, passing the current detached entry expects the refresh time.
BridgeEvent detached_event(const BridgeDevice& d) {
    return contracts::DeviceDetachedEvent{.device_id = d.id, .serial = d.serial, .last_seen_at = d.last_seen_at};
}

// Serialising both sides makes a mismatch readable in the failure output.
std::vector<std::string> texts(const std::vector<BridgeEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(contracts::json_text(e));
    return out;
}

TEST(DeviceEvents, TransitionsBetweenSnapshots) {
    using enum BridgeDeviceState;
    const auto a_ready = device("A", ready, "t1");
    const auto b_unauthorized = device("B", unauthorized, "t1");
    const auto b_ready = device("B", ready, "t2");
    const auto c_offline = device("C", offline, "t2");
    const auto a_gone = device("A", detached, "t2");
    const auto a_back = device("A", ready, "t3");

    struct Case {
        const char* name;
        DeviceSnapshot previous;
        DeviceSnapshot current;
        std::vector<BridgeEvent> expected;
    };
    // In the second case B goes from unauthorized to ready, C is new and A is missing, giving
    // changed B, attached C and then detached A at t1, its time in the previous snapshot. The
    // first case shows that a newer sighting time alone is no change. A device already marked
    // detached yields no second event when it drops out of the list, as B does in the adb failure
    // case.
    const Case cases[] = {
        {"unchanged", with({a_ready}), with({device("A", ready, "t2")}), {}},
        {"new devices first, in their order, then the vanished ones with their last sighting",
         with({a_ready, b_unauthorized}), with({b_ready, c_offline}),
         {contracts::DeviceStateChangedEvent{b_ready}, contracts::DeviceAttachedEvent{c_offline}, detached_event(a_ready)}},
        {"adb failure: visible devices are detached at their last sighting", with({a_ready, device("B", detached, "t1")}), with({}),
         {detached_event(a_ready)}},
        {"a vanished selection is detached at the refresh time", with({a_ready}), with({a_gone}), {detached_event(a_gone)}},
        {"an unknown vanished selection is detached too", with({}), with({a_gone}), {detached_event(a_gone)}},
        {"a detached device that is gone says nothing more", with({a_gone}), with({}), {}},
        {"a detached device that returns changed state", with({a_gone}), with({a_back}),
         {contracts::DeviceStateChangedEvent{a_back}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(texts(device_events(c.previous, c.current)), texts(c.expected));
    }
}

}  // namespace
}  // namespace orvessa::device_monitor
