#pragma once

#include "adb_runtime/adb_runtime.hpp"
#include "contracts/bridge_event.hpp"
#include "device_monitor/device_snapshot.hpp"
#include "support/broadcast_channel.hpp"
#include "support/refusal.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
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

    // One device enumeration: the output of `adb devices -l`, or why there is none (a message
    // of the adb runtime; support::bridge_busy_message when the bridge itself was short).
    using Enumerate = std::function<boost::asio::awaitable<std::expected<std::string, std::string>>()>;

    // Starts with a "no-device" snapshot taken now; runs no adb. Enumerates with the runtime's
    // devices_long_output.
    explicit DeviceMonitor(adb_runtime::AdbRuntime runtime);

    // The same with an enumeration of the caller's.
    explicit DeviceMonitor(Enumerate enumerate);

    // Enumerates the devices once (waiting for adb on the caller's executor, at most for the
    // runtime's device enumeration time-out, with no lock held), and compares adb's answer with
    // the stored snapshot, stores it and publishes the events that lead to it, all in one hold
    // of the snapshot's lock: each transition is published once, however refreshes overlap.
    // Refreshes that overlap are ordered by when their enumeration began; one that ends after
    // a later-begun one has been stored changes nothing, and yields the stored snapshot, so the
    // stored snapshot never goes back in time. Cancelled while adb runs, it kills adb and
    // changes nothing. When the bridge itself was short of descriptors or processes, the
    // snapshot is kept, nothing is published, and the refusal is support::bridge_busy().
    // `selected_device_id` names the session's device, so that its disappearance is reported;
    // without it, the first device of the stored snapshot that is not detached stands in.
    boost::asio::awaitable<std::expected<DeviceSnapshot, support::Refusal>> refresh_once(
        std::optional<std::string> selected_device_id) const;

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
    // slow refresh follow one another at once, so none is skipped. A refresh that fails by an
    // exception is logged at debug level (target orvessa_bridge::device_monitor) and the next
    // tick comes as usual. The task polls for as long as some other handle on this monitor
    // exists, that is for the life of the bridge.
    void start_polling(boost::asio::any_io_executor executor, std::chrono::steady_clock::duration period) const;

private:
    struct Shared {
        Shared(DeviceSnapshot initial, Enumerate enumerate)
            : snapshot(std::move(initial)), enumerate(std::move(enumerate)) {}
        std::mutex mutex;  // guards the three below
        DeviceSnapshot snapshot;
        std::uint64_t enumerations_begun = 0;
        std::uint64_t stored_from = 0;  // the number of the enumeration the snapshot comes from
        const Enumerate enumerate;
    };

    DeviceMonitor(std::shared_ptr<Shared> shared, support::BroadcastChannel<contracts::BridgeEvent> events);

    std::shared_ptr<Shared> shared_;
    support::BroadcastChannel<contracts::BridgeEvent> events_;
};

}  // namespace orvessa::device_monitor
