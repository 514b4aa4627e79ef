/*
 * Writes whichever event the variant holds as one flat JSON object that starts with its type text.
 */
#include "contracts/bridge_event.hpp"

#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>

#include <concepts>
#include <type_traits>

namespace orvessa::contracts {

boost::json::value to_json(const BridgeEvent& event) {
    return std::visit(
        [](const auto& variant) {
            using Event = std::remove_cvref_t<decltype(variant)>;
            boost::json::object out;
            out.emplace("type", Event::type);
            // The branches are chosen at compile time, because `device` and `session` are not
            // members of every alternative.
            if constexpr (std::same_as<Event, DeviceDetachedEvent>) {
                out.emplace("deviceId", variant.device_id);
                out.emplace("serial", boost::json::value_from(variant.serial));
                out.emplace("lastSeenAt", variant.last_seen_at);
            } else if constexpr (requires { variant.device; }) {
                out.emplace("device", to_json(variant.device));
            } else {
                // An alternative with neither member fails to compile here, so a new shape needs
                // its own branch.
                out.emplace("session", to_json(variant.session));
            }
            return boost::json::value(std::move(out));
        },
        event);
}

}  // namespace orvessa::contracts
