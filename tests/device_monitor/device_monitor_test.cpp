/*
 * Drives a DeviceMonitor against a scripted adb and checks both the snapshots it returns and the
 * events it publishes. The fixture tests refresh by hand: set the listing, run one refresh to its
 * end, then drain the receiver. Because every refresh is compared with the stored snapshot, the
 * order of refreshes within a test decides which events are due. The last test lets the polling
 * task do the refreshing on an io_context and ends it by dropping the monitor.
 */
#include "device_monitor/device_monitor.hpp"

#include "contracts/json_text.hpp"
#include "fixtures/fake_adb.hpp"
#include "fixtures/run_to_end.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvessa::device_monitor {
namespace {

using orvessa::testing::run_to_end;

namespace asio = boost::asio;
using namespace std::chrono_literals;
using contracts::BridgeDeviceState;
using contracts::BridgeEvent;

constexpr const char* nothing_attached = "List of devices attached\n\n";
constexpr const char* remote_attached =
    "List of devices attached\nSER1 device usb:1-1 product:foo model:VQ72_Remote device:vq72 transport_id:3\n\n";

std::string text_of(const BridgeEvent& event) { return contracts::json_text(event); }

// Uses at() so that an unexpectedly empty snapshot throws and fails the test instead of reading
// past the end.
std::string attached(const DeviceSnapshot& s) { return text_of(contracts::DeviceAttachedEvent{s.devices.at(0)}); }
std::string state_changed(const DeviceSnapshot& s) {
    return text_of(contracts::DeviceStateChangedEvent{s.devices.at(0)});
}
std::string detached(const DeviceSnapshot& s) {
    const auto& d = s.devices.at(0);
    return text_of(contracts::DeviceDetachedEvent{.device_id = d.id, .serial = d.serial, .last_seen_at = d.last_seen_at});
}

class DeviceMonitorRefresh : public ::testing::Test {
protected:
    // Answers `devices -l` with `output` and refreshes once.
    DeviceSnapshot refresh(const char* output, std::optional<std::string> selected = std::nullopt) {
        adb.answer_devices(output);
        return run_to_end(monitor.refresh_once(std::move(selected)));
    }

    // The events published since the last call.
    std::vector<std::string> published() {
        std::vector<std::string> texts;
        // Takes events until none is waiting, so a following call sees just what was published in
        // between. Tests also call it and drop the result to discard the events of their setup.
        for (auto event = events.try_receive(); event; event = events.try_receive()) texts.push_back(text_of(*event));
        return texts;
    }

    using Texts = std::vector<std::string>;

    // Declaration order matters: the monitor is built from adb's runtime and the receiver from the
    // monitor. Subscribing here, before any refresh, lets the tests see the first event.
    testing::FakeAdb adb;
    DeviceMonitor monitor{adb.runtime()};
    support::BroadcastReceiver<BridgeEvent> events = monitor.subscribe();
};

TEST_F(DeviceMonitorRefresh, StartsWithoutRunningAdb) {
    EXPECT_TRUE(adb.invocations().empty());
    // The initial snapshot is "no-device": an empty enumeration changes nothing.
    EXPECT_EQ(refresh(nothing_attached).state, BridgeDeviceState::no_device);
    EXPECT_EQ(published(), Texts{});
    // One call in total after one refresh means that neither constructing the monitor nor
    // subscribing to it ran adb.
    ASSERT_EQ(adb.invocations().size(), 1u);
    EXPECT_EQ(adb.invocations()[0].args, (std::vector<std::string>{"devices", "-l"}));
}

TEST_F(DeviceMonitorRefresh, UnplugIsReportedOnceThenTheMonitorForgetsTheDevice) {
    const auto plugged = refresh(remote_attached);
    EXPECT_EQ(plugged.state, BridgeDeviceState::ready);
    EXPECT_EQ(published(), Texts{attached(plugged)});

    // No selection is passed, yet the missing device is kept for one snapshot as detached, because
    // the previous snapshot had it.
    const auto unplugged = refresh(nothing_attached);
    EXPECT_EQ(unplugged.state, BridgeDeviceState::detached);
    EXPECT_EQ(unplugged.reason, "Selected VQ72 is no longer visible over USB");
    EXPECT_EQ(unplugged.devices.at(0).id, "vq72-usb-SER1");
    EXPECT_EQ(published(), Texts{detached(unplugged)});

    // The previous snapshot now holds the device as detached, so it is dropped without a further
    // event.
    const auto forgotten = refresh(nothing_attached);
    EXPECT_EQ(forgotten.state, BridgeDeviceState::no_device);
    EXPECT_TRUE(forgotten.devices.empty());
    EXPECT_EQ(published(), Texts{});

    // The stored snapshot is empty by now, so the device counts as new and is attached, not
    // changed.
    const auto back_later = refresh(remote_attached);
    EXPECT_EQ(published(), Texts{attached(back_later)});
}

TEST_F(DeviceMonitorRefresh, ReplugWhileStillDetachedIsAStateChange) {
    refresh(remote_attached);
    // Stops after one empty listing, while the device is still stored as detached. A second one
    // would make the monitor forget it and turn the expected event into an attachment.
    refresh(nothing_attached);
    published();

    const auto back = refresh(remote_attached);
    EXPECT_EQ(published(), Texts{state_changed(back)});
}

TEST_F(DeviceMonitorRefresh, SelectedDeviceStaysReportedDetachedWithoutRepeatingTheEvent) {
    // The device was never listed. The selected id alone is enough for a detached entry and one
    // event.
    const auto first = refresh(nothing_attached, "vq72-usb-SER1");
    EXPECT_EQ(first.state, BridgeDeviceState::detached);
    EXPECT_EQ(published(), Texts{detached(first)});

    // The selection keeps the entry in place where an unselected device would be forgotten, and
    // detached to detached is no change.
    EXPECT_EQ(refresh(nothing_attached, "vq72-usb-SER1").state, BridgeDeviceState::detached);
    EXPECT_EQ(published(), Texts{});
}

TEST_F(DeviceMonitorRefresh, AdbFailureDetachesVisibleDevicesAtTheirLastSighting) {
    const auto plugged = refresh(remote_attached);
    published();

    // Scripts the failure directly, since refresh() accepts nothing but a listing.
    adb.answer({"devices", "-l"}, "", "adb: daemon not running\n", 1);
    const auto failed = run_to_end(monitor.refresh_once(std::nullopt));
    EXPECT_EQ(failed.state, BridgeDeviceState::adb_unavailable);
    EXPECT_EQ(failed.reason, "Pinned adb device enumeration failed");
    EXPECT_TRUE(failed.devices.empty());
    // The failed snapshot has no devices, so the expected event is built from the earlier one and
    // carries its sighting time.
    EXPECT_EQ(published(), Texts{detached(plugged)});

    // Once adb works again the device comes back by itself.
    const auto recovered = refresh(remote_attached);
    EXPECT_EQ(published(), Texts{attached(recovered)});
}

TEST_F(DeviceMonitorRefresh, PublishedEventsReachEverySubscriberAndCopiesShareTheChannel) {
    const contracts::SessionDisconnectedEvent released{.session = {.id = "selected-vq72",
                                                                   .selected_device_id = std::nullopt,
                                                                   .selected_serial = std::nullopt,
                                                                   .status = "released"}};
    const DeviceMonitor copy = monitor;
    auto second = copy.subscribe();
    // Published through the copy but received by a subscriber of the original as well as one of
    // the copy. An event published this way needs no refresh.
    copy.publish_event(released);
    EXPECT_EQ(published(), Texts{text_of(released)});
    EXPECT_EQ(second.try_receive(), BridgeEvent{released});

    // A refresh through the copy is compared with the snapshot stored through the original:
    // the device is already known, so nothing is published.
    refresh(remote_attached);
    published();
    // If the copy kept its own snapshot, it would still be empty and this refresh would publish an
    // attachment.
    EXPECT_EQ(run_to_end(copy.refresh_once(std::nullopt)).state, BridgeDeviceState::ready);
    EXPECT_EQ(published(), Texts{});
}

TEST(DeviceMonitorPolling, PublishesChangesWithoutAnyRefreshCall) {
    testing::FakeAdb adb;
    adb.answer_devices(remote_attached);
    // Held in an optional so that the coroutine can destroy this handle while the context is still
    // running.
    std::optional<DeviceMonitor> monitor(std::in_place, adb.runtime());
    // Subscribes before polling starts, so that the first attachment is not missed.
    auto events = monitor->subscribe();
    std::vector<std::string> types;

    // Declared after everything the coroutine refers to, so it is destroyed first, together with
    // any coroutine still waiting if the test times out.
    asio::io_context context;
    monitor->start_polling(context.get_executor(), 10ms);
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            // Each answer is set as soon as the event of the previous poll arrives, which is
            // before the poll after it runs adb.
            for (const char* next_answer : {nothing_attached, remote_attached, remote_attached}) {
                // The timing decides the third type. After the detached event the device must be
                // back in the listing by the next poll; one more empty poll would make the monitor
                // forget it and yield device.attached instead of device.stateChanged.
                auto event = co_await events.async_receive(asio::use_awaitable);
                // An empty result means that no further event will come, so the loop ends and the
                // shorter type list fails the comparison below.
                if (!event) break;
                types.emplace_back(std::visit([](const auto& e) { return e.type; }, *event));
                adb.answer_devices(next_answer);
            }
            // Without another handle on the monitor the polling task ends at its next tick,
            // and with it the context's work.
            monitor.reset();
        },
        asio::detached);
    // The 60 seconds are an upper limit: run_for returns as soon as no work is left.
    context.run_for(60s);

    // stopped() is true when the context ran out of work and false when the time limit cut it
    // short, which tells an ended polling task from one that is still waiting on its timer.
    EXPECT_TRUE(context.stopped()) << "the polling task did not end";
    EXPECT_EQ(types, (std::vector<std::string>{"device.attached", "device.detached", "device.stateChanged"}));
}

}  // namespace
}  // namespace orvessa::device_monitor
