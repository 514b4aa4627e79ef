#include "device_monitor/device_monitor.hpp"

#include "contracts/json_text.hpp"
#include "fixtures/fake_adb.hpp"
#include "fixtures/run_to_end.hpp"

#include "support/bridge_busy.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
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
        return run_to_end(monitor.refresh_once(std::move(selected))).value();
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

    adb.answer({"devices", "-l"}, "", "adb: daemon not running\n", 1);
    const auto failed = run_to_end(monitor.refresh_once(std::nullopt)).value();
    EXPECT_EQ(failed.state, BridgeDeviceState::adb_unavailable);
    EXPECT_EQ(failed.reason, "Pinned adb device enumeration failed");
    EXPECT_TRUE(failed.devices.empty());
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
    copy.publish_event(released);
    EXPECT_EQ(published(), Texts{text_of(released)});
    EXPECT_EQ(second.try_receive(), BridgeEvent{released});

    // A refresh through the copy is compared with the snapshot stored through the original:
    // the device is already known, so nothing is published.
    refresh(remote_attached);
    published();
    EXPECT_EQ(run_to_end(copy.refresh_once(std::nullopt)).value().state, BridgeDeviceState::ready);
    EXPECT_EQ(published(), Texts{});
}

// Polls every 10 ms until `count` events have arrived, calling `after(i)` after the i-th, and
// yields their types. The monitor is then dropped, which must end the polling task and with
// it the context's work.
std::vector<std::string> polled_event_types(std::optional<DeviceMonitor>& monitor, std::size_t count,
                                            const std::function<void(std::size_t)>& after) {
    auto events = monitor->subscribe();
    std::vector<std::string> types;
    asio::io_context context;
    monitor->start_polling(context.get_executor(), 10ms);
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            for (std::size_t i = 0; i < count; ++i) {
                auto event = co_await events.async_receive(asio::use_awaitable);
                if (!event) break;
                types.emplace_back(std::visit([](const auto& e) { return e.type; }, *event));
                after(i);
            }
            monitor.reset();
        },
        asio::detached);
    context.run_for(60s);
    EXPECT_TRUE(context.stopped()) << "the polling task did not end";
    return types;
}

TEST(DeviceMonitorPolling, PublishesChangesWithoutAnyRefreshCall) {
    testing::FakeAdb adb;
    adb.answer_devices(remote_attached);
    std::optional<DeviceMonitor> monitor(std::in_place, adb.runtime());
    // Each answer is set as soon as the event of the previous poll arrives, which is before the
    // poll after it runs adb.
    const char* next_answers[] = {nothing_attached, remote_attached, remote_attached};
    const auto types = polled_event_types(monitor, 3, [&](std::size_t i) { adb.answer_devices(next_answers[i]); });
    EXPECT_EQ(types, (std::vector<std::string>{"device.attached", "device.detached", "device.stateChanged"}));
}

// A device enumeration whose answers the test scripts, in the order the enumerations start:
// each waits until the test releases it, or answers at once when it is marked so.
class ScriptedEnumeration {
public:
    struct Answer {
        std::expected<std::string, std::string> output;
        bool at_once = false;
    };

    explicit ScriptedEnumeration(std::vector<Answer> answers) : state_(std::make_shared<State>()) {
        state_->answers = std::move(answers);
    }

    DeviceMonitor::Enumerate enumerate() const {
        return [state = state_] { return run(state); };
    }

    // Lets the `index`-th enumeration (from 0) answer; it must have started.
    void release(std::size_t index) const { state_->gates.at(index)->cancel(); }

    std::size_t started() const { return state_->started; }

private:
    struct State {
        std::vector<Answer> answers;
        std::vector<std::shared_ptr<asio::steady_timer>> gates;
        std::size_t started = 0;
    };

    static asio::awaitable<std::expected<std::string, std::string>> run(std::shared_ptr<State> state) {
        const std::size_t index = state->started++;
        if (index >= state->answers.size()) throw std::runtime_error("an enumeration the test did not script");
        auto gate = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                         asio::steady_timer::time_point::max());
        state->gates.push_back(gate);
        if (!state->answers[index].at_once) co_await gate->async_wait(asio::as_tuple(asio::use_awaitable));
        co_return state->answers[index].output;
    }

    std::shared_ptr<State> state_;
};

// What a test does next in an overlap: a refresh asks (a route with the session's selection,
// or the poll with none), or a started enumeration answers.
struct OverlapStep {
    enum class Kind { ask, release } kind;
    std::optional<std::string> selected{};  // ask
    std::size_t enumeration = 0;            // release
};

OverlapStep poll_asks() { return {OverlapStep::Kind::ask, std::nullopt}; }
OverlapStep route_asks() { return {OverlapStep::Kind::ask, "vq72-usb-SER1"}; }
OverlapStep answers(std::size_t enumeration) { return {OverlapStep::Kind::release, std::nullopt, enumeration}; }

struct OverlapCase {
    const char* name;
    std::vector<ScriptedEnumeration::Answer> script;  // in the order enumerations start
    std::vector<OverlapStep> steps;
    std::size_t enumerations;          // how many ran in all
    std::vector<std::string> events;   // the event types every subscriber got, in order
    std::vector<BridgeDeviceState> results;  // what each refresh yielded, in the order asked
};

void PrintTo(const OverlapCase& c, std::ostream* os) { *os << c.name; }

class OverlappingRefreshes : public ::testing::TestWithParam<OverlapCase> {};

TEST_P(OverlappingRefreshes, PublishEachTransitionOnceAndNeverStoreAnOlderSnapshot) {
    const auto& c = GetParam();
    ScriptedEnumeration adb(c.script);
    const DeviceMonitor monitor(adb.enumerate());
    auto events = monitor.subscribe();
    asio::io_context context;
    auto settle = [&] {
        context.restart();
        while (context.poll() > 0) {
        }
    };

    std::vector<std::optional<std::expected<DeviceSnapshot, support::Refusal>>> results(
        static_cast<std::size_t>(std::ranges::count(c.steps, OverlapStep::Kind::ask, &OverlapStep::kind)));
    std::size_t asked = 0;
    for (const auto& step : c.steps) {
        if (step.kind == OverlapStep::Kind::ask) {
            asio::co_spawn(context, monitor.refresh_once(step.selected),
                           [&results, at = asked++](std::exception_ptr failure, auto snapshot) {
                               if (!failure) results[at] = std::move(snapshot);
                           });
        } else {
            ASSERT_LT(step.enumeration, adb.started()) << "enumeration " << step.enumeration << " has not started";
            adb.release(step.enumeration);
        }
        settle();
    }

    EXPECT_EQ(adb.started(), c.enumerations);
    std::vector<BridgeDeviceState> states;
    for (const auto& result : results) {
        ASSERT_TRUE(result && *result) << "a refresh did not end with a snapshot";
        states.push_back((*result)->state);
    }
    EXPECT_EQ(states, c.results);
    std::vector<std::string> types;
    for (auto event = events.try_receive(); event; event = events.try_receive()) {
        types.emplace_back(std::visit([](const auto& e) { return e.type; }, *event));
    }
    EXPECT_EQ(types, c.events);
}

const ScriptedEnumeration::Answer sees_remote{remote_attached};

INSTANTIATE_TEST_SUITE_P(
    Monitor, OverlappingRefreshes,
    ::testing::Values(
        // The route asks while the poll's enumeration runs and enumerates for itself: the poll
        // publishes the attach, the route finds it already stored.
        OverlapCase{"route_during_the_poll", {sees_remote, sees_remote}, {poll_asks(), route_asks(), answers(0), answers(1)},
                    2, {"device.attached"}, {BridgeDeviceState::ready, BridgeDeviceState::ready}},
        // The same with the answers in the other order.
        OverlapCase{"poll_ends_after_the_route", {sees_remote, sees_remote}, {poll_asks(), route_asks(), answers(1), answers(0)},
                    2, {"device.attached"}, {BridgeDeviceState::ready, BridgeDeviceState::ready}},
        // Three routes at once, answered out of order.
        OverlapCase{"three_routes",
                    {sees_remote, sees_remote, sees_remote},
                    {route_asks(), route_asks(), route_asks(), answers(2), answers(0), answers(1)},
                    3,
                    {"device.attached"},
                    {BridgeDeviceState::ready, BridgeDeviceState::ready, BridgeDeviceState::ready}},
        // The poll's enumeration began first and saw nothing; the route's, begun later, sees
        // the remote at once. The poll's older answer ends last and changes nothing: the poll
        // too yields the stored snapshot, with the remote.
        OverlapCase{"slow_old_refresh_ends_after_a_fast_new_one",
                    {{nothing_attached}, {remote_attached, true}},
                    {poll_asks(), route_asks(), answers(0)},
                    2,
                    {"device.attached"},
                    {BridgeDeviceState::ready, BridgeDeviceState::ready}},
        // An unplug seen by two overlapping refreshes: one detach.
        OverlapCase{"unplug_seen_twice",
                    {{remote_attached, true}, {nothing_attached}, {nothing_attached}},
                    {poll_asks(), poll_asks(), route_asks(), answers(1), answers(2)},
                    3,
                    {"device.attached", "device.detached"},
                    {BridgeDeviceState::ready, BridgeDeviceState::detached, BridgeDeviceState::detached}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceMonitorShortage, BridgeThatCannotRunAdbKeepsTheSnapshotAndPublishesNothing) {
    ScriptedEnumeration adb({{remote_attached, true},
                             {std::unexpected(std::string(support::bridge_busy_message)), true},
                             {remote_attached, true}});
    const DeviceMonitor monitor(adb.enumerate());
    auto events = monitor.subscribe();
    ASSERT_EQ(run_to_end(monitor.refresh_once(std::nullopt)).value().state, BridgeDeviceState::ready);
    ASSERT_TRUE(events.try_receive());

    EXPECT_EQ(run_to_end(monitor.refresh_once("vq72-usb-SER1")), std::unexpected(support::bridge_busy()));
    EXPECT_FALSE(events.try_receive()) << "the shortage was published as a device change";
    // The stored snapshot still lists the remote: seeing it again publishes nothing.
    EXPECT_EQ(run_to_end(monitor.refresh_once(std::nullopt)).value().state, BridgeDeviceState::ready);
    EXPECT_FALSE(events.try_receive());
}

TEST(DeviceMonitorPolling, GoesOnAfterARefreshThatThrows) {
    auto calls = std::make_shared<int>(0);
    DeviceMonitor::Enumerate enumerate = [calls]() -> asio::awaitable<std::expected<std::string, std::string>> {
        if ((*calls)++ == 0) throw std::runtime_error("injected fault in the first enumeration");
        co_return std::string(remote_attached);
    };
    std::optional<DeviceMonitor> monitor(std::in_place, enumerate);
    EXPECT_EQ(polled_event_types(monitor, 1, [](std::size_t) {}), std::vector<std::string>{"device.attached"});
    EXPECT_GE(*calls, 2);
}

}  // namespace
}  // namespace orvessa::device_monitor
