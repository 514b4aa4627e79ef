/*
 * Keeps the latest list of attached devices and tells subscribers what changed. A refresh copies
 * the stored snapshot, awaits adb, builds a new snapshot from the output, stores it and then
 * publishes the difference between the two as events. Copies of a monitor share the snapshot and
 * the event channel, and the snapshot is read and replaced under its mutex. Polling repeats such
 * refreshes in a detached task, each through a short-lived monitor built on the same shared parts.
 */
#include "device_monitor/device_monitor.hpp"

#include "adb_runtime/adb_invocations.hpp"
#include "device_monitor/device_events.hpp"
#include "device_monitor/snapshot_from_adb_output.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <utility>

namespace orvessa::device_monitor {
namespace {

using contracts::BridgeDeviceState;

// Detached devices are passed over so that a loss is reported once: if the previous snapshot holds
// A as ready and adb now lists nothing, A becomes the hint and is reported detached; at the next
// empty poll A is skipped, the hint is empty and the result is no-device. An explicit selection
// skips this rule and stays the hint each time.
std::string selection_hint(const std::optional<std::string>& selected_device_id, const DeviceSnapshot& previous) {
    if (selected_device_id) return *selected_device_id;
    const auto visible = std::ranges::find_if(
        previous.devices, [](const contracts::BridgeDevice& d) { return d.state != BridgeDeviceState::detached; });
    return visible == previous.devices.end() ? std::string() : visible->id;
}

}  // namespace

// An empty string counts as a successful enumeration with no lines, so the first snapshot is
// no-device rather than adb-unavailable.
DeviceMonitor::DeviceMonitor(adb_runtime::AdbRuntime runtime)
    : DeviceMonitor(std::move(runtime),
                    std::make_shared<SharedSnapshot>(snapshot_from_adb_output("", std::string())),
                    support::BroadcastChannel<contracts::BridgeEvent>(event_capacity)) {}

DeviceMonitor::DeviceMonitor(adb_runtime::AdbRuntime runtime, std::shared_ptr<SharedSnapshot> snapshot,
                             support::BroadcastChannel<contracts::BridgeEvent> events)
    : runtime_(std::move(runtime)), snapshot_(std::move(snapshot)), events_(std::move(events)) {}

boost::asio::awaitable<DeviceSnapshot> DeviceMonitor::refresh_once(std::optional<std::string> selected_device_id) const {
    DeviceSnapshot previous;
    {
        // The lock ends with this block, before the co_await: a coroutine may resume on another
        // thread, and a std::mutex must be unlocked by the thread that locked it.
        std::lock_guard lock(snapshot_->mutex);
        previous = snapshot_->snapshot;
    }
    const auto hint = selection_hint(selected_device_id, previous);
    const auto enumeration = co_await adb_runtime::devices_long_output(runtime_);
    DeviceSnapshot current = snapshot_from_adb_output(hint, enumeration);
    {
        std::lock_guard lock(snapshot_->mutex);
        snapshot_->snapshot = current;
    }
    // Sent after the store and outside the lock, so a subscriber that reacts by starting a refresh
    // finds the new snapshot in place.
    for (auto& event : device_events(previous, current)) publish_event(std::move(event));
    co_return current;
}

void DeviceMonitor::publish_event(contracts::BridgeEvent event) const { events_.send(std::move(event)); }

void DeviceMonitor::close_events() const { events_.close(); }

support::BroadcastReceiver<contracts::BridgeEvent> DeviceMonitor::subscribe() const { return events_.subscribe(); }

void DeviceMonitor::start_polling(boost::asio::any_io_executor executor,
                                  std::chrono::steady_clock::duration period) const {
    namespace asio = boost::asio;
    // The task holds the snapshot weakly between ticks, so it ends at the first tick after
    // the last other handle on the monitor is gone.
    auto poll = [](adb_runtime::AdbRuntime runtime, std::weak_ptr<SharedSnapshot> watched,
                   support::BroadcastChannel<contracts::BridgeEvent> events,
                   std::chrono::steady_clock::duration period) -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        // Due times advance from the planned time, not from the end of a refresh, so delays do not
        // add up. With a period of 2 s and a first refresh of 5 s, the ticks due at 2 s and 4 s
        // both run at once, and the next waits until 6 s.
        for (auto due = std::chrono::steady_clock::now();; due += period) {
            timer.expires_at(due);
            co_await timer.async_wait(asio::use_awaitable);
            auto snapshot = watched.lock();
            if (!snapshot) co_return;
            // Owns the snapshot for the length of one refresh and releases it at the end of the
            // iteration, before the next wait; kept any longer, it would keep the task itself
            // alive.
            const DeviceMonitor monitor(runtime, std::move(snapshot), events);
            co_await monitor.refresh_once(std::nullopt);
        }
    };
    asio::co_spawn(executor, poll(runtime_, snapshot_, events_, period), asio::detached);
}

}  // namespace orvessa::device_monitor
