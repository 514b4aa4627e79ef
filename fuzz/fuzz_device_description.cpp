// A UPnP device description as fetched from a LOCATION URL: the XML text reader and both
// identifications (receivers and players, TV platforms).
#include "discovery/device_description.hpp"
#include "discovery/xml_reader.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvessa::discovery;
    const std::string_view description(reinterpret_cast<const char*>(data), size);
    for (const auto& device : {identify_description(description), identify_tv_description(description)}) {
        if (device && (device->name.empty() || description_port(device->source).empty())) std::abort();
    }
    xml_root(description);
    return 0;
}
