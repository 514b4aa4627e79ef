#include "device_monitor/device_monitor.hpp"

#include "adb_runtime/adb_invocations.hpp"
#include "device_monitor/device_events.hpp"
#include "device_monitor/snapshot_from_adb_output.hpp"
#include "support/bridge_busy.hpp"
#include "support/task_failure.hpp"
#include "support/time_text.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

namespace orvessa::device_monitor {
namespace {

using contracts::BridgeDeviceState;

constexpr std::string_view log_target = "orvessa_bridge::device_monitor";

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

DeviceMonitor::Enumerate pinned_enumeration(adb_runtime::AdbRuntime runtime) {
    return [runtime = std::move(runtime)] { return adb_runtime::devices_long_output(runtime); };
}

}  // namespace

DeviceMonitor::DeviceMonitor(adb_runtime::AdbRuntime runtime) : DeviceMonitor(pinned_enumeration(std::move(runtime))) {}

DeviceMonitor::DeviceMonitor(Enumerate enumerate)
    : DeviceMonitor(std::make_shared<Shared>(snapshot_from_adb_output("", std::string()), std::move(enumerate)),
                    support::BroadcastChannel<contracts::BridgeEvent>(event_capacity)) {}

DeviceMonitor::DeviceMonitor(std::shared_ptr<Shared> shared, support::BroadcastChannel<contracts::BridgeEvent> events)
    : shared_(std::move(shared)), events_(std::move(events)) {}

boost::asio::awaitable<std::expected<DeviceSnapshot, support::Refusal>> DeviceMonitor::refresh_once(
    std::optional<std::string> selected_device_id) const {
    // A handle of this frame's own, so the monitor outlives the wait whoever called.
    const auto shared = shared_;
    std::uint64_t number;
    {
        std::lock_guard lock(shared->mutex);
        number = ++shared->enumerations_begun;
    }
    const auto enumeration = co_await shared->enumerate();
    // The bridge's own shortage says nothing about the devices.
    if (!enumeration && support::is_bridge_busy(enumeration.error())) co_return std::unexpected(support::bridge_busy());
    const auto refreshed_at = support::timestamp_string();

    std::vector<contracts::BridgeEvent> events;
    DeviceSnapshot current;
    {
        std::lock_guard lock(shared->mutex);
        // A later-begun enumeration is stored already: this older answer is history.
        if (number < shared->stored_from) co_return shared->snapshot;
        const DeviceSnapshot& previous = shared->snapshot;
        current = snapshot_from_adb_output(selection_hint(selected_device_id, previous), enumeration, refreshed_at);
        events = device_events(previous, current);
        shared->snapshot = current;
        shared->stored_from = number;
        // Sent while the lock is held, so that events of two refreshes never interleave out
        // of the order in which their snapshots were stored; sending only queues them.
        for (auto& event : events) publish_event(std::move(event));
    }
    co_return current;
}

void DeviceMonitor::publish_event(contracts::BridgeEvent event) const { events_.send(std::move(event)); }

void DeviceMonitor::close_events() const { events_.close(); }

support::BroadcastReceiver<contracts::BridgeEvent> DeviceMonitor::subscribe() const { return events_.subscribe(); }

void DeviceMonitor::start_polling(boost::asio::any_io_executor executor,
                                  std::chrono::steady_clock::duration period) const {
    namespace asio = boost::asio;
    // The task holds the monitor weakly between ticks, so it ends at the first tick after
    // the last other handle on the monitor is gone.
    auto poll = [](std::weak_ptr<Shared> watched, support::BroadcastChannel<contracts::BridgeEvent> events,
                   std::chrono::steady_clock::duration period) -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        for (auto due = std::chrono::steady_clock::now();; due += period) {
            timer.expires_at(due);
            co_await timer.async_wait(asio::use_awaitable);
            auto shared = watched.lock();
            if (!shared) co_return;
            const DeviceMonitor monitor(std::move(shared), events);
            std::exception_ptr failure;
            try {
                co_await monitor.refresh_once(std::nullopt);
            } catch (...) {
                failure = std::current_exception();
            }
            // One refresh that failed unexpectedly must not end device monitoring.
            if (failure) support::log_task_failure(log_target, "A device poll", failure);
        }
    };
    asio::co_spawn(executor, poll(shared_, events_, period), support::report_task_end(log_target, "The device poll"));
}

}  // namespace orvessa::device_monitor
