#pragma once

#include "discovery/discovery_source.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace orvessa::discovery {

// What a UPnP device description says the device is.
struct DescribedDevice {
    DiscoverySource source;
    std::string name;

    friend bool operator==(const DescribedDevice&, const DescribedDevice&) = default;
};

// Receivers, streamers and players, by the manufacturer text (a model name is required).
std::optional<DescribedDevice> identify_description(std::string_view description);

// The three TV platforms ("FIRE-OS", "LG-WEBOS", "SAMSUNG-TV"), by manufacturer, model name and
// model description.
std::optional<DescribedDevice> identify_tv_description(std::string_view description);

// The port reported for a device identified from its description: the vendor's control port,
// not the port of the description URL.
std::string description_port(DiscoverySource source);

}  // namespace orvessa::discovery
