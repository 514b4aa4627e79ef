// Two outputs of `adb devices -l` from one poll to the next, as the device monitor reads them
// (made valid UTF-8 first, as the adb runner does): both snapshots, the events between them,
// and their wire text.
//
// The input is the previous output, a zero byte, then the current output.
#include "contracts/bridge_event.hpp"
#include "contracts/json_text.hpp"
#include "device_monitor/device_events.hpp"
#include "device_monitor/snapshot_from_adb_output.hpp"
#include "support/text.hpp"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace orvessa;

void check_json(const std::string& text) {
    boost::system::error_code ec;
    boost::json::parse(text, ec);
    if (ec) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = std::min(input.find('\0'), input.size());
    const std::string before = support::utf8_lossy(input.substr(0, split));
    const std::string after = support::utf8_lossy(input.substr(std::min(split + 1, input.size())));

    const auto previous = device_monitor::snapshot_from_adb_output("", before, "2024-01-01T00:00:00Z");
    // The monitor's own polls pass on the first device still visible as the selection.
    const auto visible = std::ranges::find_if(previous.devices, [](const contracts::BridgeDevice& d) {
        return d.state != contracts::BridgeDeviceState::detached;
    });
    const auto current = device_monitor::snapshot_from_adb_output(
        visible == previous.devices.end() ? std::string() : visible->id, after, "2024-01-01T00:00:02Z");

    check_json(contracts::json_text(previous));
    check_json(contracts::json_text(current));
    for (const auto& event : device_monitor::device_events(previous, current)) check_json(contracts::json_text(event));
    return 0;
}
