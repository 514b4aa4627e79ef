#pragma once

#include "adb_runtime/adb_runtime.hpp"
#include "contracts/bridge_event.hpp"
#include "device_monitor/device_snapshot.hpp"
#include "support/broadcast_channel.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace orvessa::device_monitor {

// Watches which VQ72 remotes are attached over USB: runs `adb devices -l` through the pinned
// runtime, keeps the latest snapshot, and publishes device events on the bridge's event
// channel, on which the session routes publish too. A copy is a handle on the same snapshot
// and channel; every operation is safe from any thread.
class DeviceMonitor {
public:
    // Capacity of the event channel: a subscriber further behind than this is told it lagged.
    static constexpr std::size_t event_capacity = 32;

    // Starts with a "no-device" snapshot taken now; runs no adb.
    explicit DeviceMonitor(adb_runtime::AdbRuntime runtime);

    // Enumerates the devices once (waiting for adb on the caller's executor, at most for the
    // runtime's device enumeration time-out, with no lock held), stores the new snapshot,
    // publishes the events that lead to it from the previous one, and yields it. Cancelled
    // while adb runs, it kills adb and changes nothing. The monitor must outlive the wait.
    // `selected_device_id` names the session's device, so that its disappearance is reported;
    // without it, the first device of the previous snapshot that is not detached stands in.
    boost::asio::awaitable<DeviceSnapshot> refresh_once(std::optional<std::string> selected_device_id) const;

    // Sends an event to every subscriber; with none, it is dropped.
    void publish_event(contracts::BridgeEvent event) const;

    // Ends the event channel: every subscriber takes what it has not yet taken and then learns
    // that the channel closed, so every event stream ends. Later events are dropped. The bridge
    // itself never closes it (it runs until it is killed); a test server does, before it stops.
    void close_events() const;

    // A subscription that receives every event published from now on.
    support::BroadcastReceiver<contracts::BridgeEvent> subscribe() const;

    // Spawns the polling task on `executor`: a refresh without a selected device at once and
    // then every `period`, each awaited within the task. Ticks that fell due during a
    // slow refresh follow one another at once, so none is skipped. The task polls for as long
    // as some other handle on this monitor exists, that is for the life of the bridge.
    void start_polling(boost::asio::any_io_executor executor, std::chrono::steady_clock::duration period) const;

private:
    struct SharedSnapshot {
        explicit SharedSnapshot(DeviceSnapshot initial) : snapshot(std::move(initial)) {}
        std::mutex mutex;
        DeviceSnapshot snapshot;
    };

    DeviceMonitor(adb_runtime::AdbRuntime runtime, std::shared_ptr<SharedSnapshot> snapshot,
                  support::BroadcastChannel<contracts::BridgeEvent> events);

    adb_runtime::AdbRuntime runtime_;
    std::shared_ptr<SharedSnapshot> snapshot_;
    support::BroadcastChannel<contracts::BridgeEvent> events_;
};

}  // namespace orvessa::device_monitor
