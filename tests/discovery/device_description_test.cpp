#include "discovery/device_description.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvessa::discovery {
namespace {

// Puts the given fields into a well-formed document. The root declares a default namespace, as
// UPnP descriptions do, so the elements must be found although they belong to that namespace.
std::string description(std::string device_fields) {
    return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major>"
           "</specVersion><device>" +
           device_fields + "</device></root>";
}

struct DescriptionCase {
    const char* name;
    std::string description;
    // Expected from identify_description, as source and display name; nullopt means the
    // description is refused.
    std::optional<DescribedDevice> general;
    // Expected from identify_tv_description. No row expects a device from both functions, so each
    // accepted device also shows that the other function leaves it alone.
    std::optional<DescribedDevice> tv;
};

TEST(DeviceDescription, GeneralAndTvRules) {
    const DescriptionCase cases[] = {
        {"roku", description("<friendlyName>Living Room</friendlyName><manufacturer>Roku</manufacturer><modelName>Ultra</modelName>"),
         DescribedDevice{DiscoverySource::roku, "Living Room"}, std::nullopt},
        {"denon without friendly name", description("<manufacturer>Denon</manufacturer><modelName>AVR-X3700H</modelName>"),
         DescribedDevice{DiscoverySource::denon, "AVR-X3700H"}, std::nullopt},
        {"denon without model name", description("<friendlyName>Den</friendlyName><manufacturer>Denon</manufacturer>"),
         std::nullopt, std::nullopt},
        {"marantz", description("<manufacturer>MARANTZ Japan</manufacturer><modelName>SR8015</modelName>"),
         DescribedDevice{DiscoverySource::denon, "SR8015"}, std::nullopt},
        {"yamaha", description("<manufacturer>Yamaha Corporation</manufacturer><modelName>RX-A6A</modelName>"),
         DescribedDevice{DiscoverySource::yamaha, "RX-A6A"}, std::nullopt},
        {"nad", description("<manufacturer>NAD Electronics</manufacturer><modelName>M10</modelName>"),
         DescribedDevice{DiscoverySource::blue_os, "M10"}, std::nullopt},
        {"bluesound", description("<manufacturer>Bluesound</manufacturer><modelName>Node</modelName>"),
         DescribedDevice{DiscoverySource::blue_os, "Node"}, std::nullopt},
        {"kaleidescape", description("<manufacturer>Kaleidescape, Inc.</manufacturer><modelName>Strato</modelName>"),
         DescribedDevice{DiscoverySource::kaleidescape, "Strato"}, std::nullopt},
        {"trinnov", description("<manufacturer>Trinnov Audio</manufacturer><modelName>Altitude</modelName>"),
         DescribedDevice{DiscoverySource::trinnov, "Altitude"}, std::nullopt},
        {"zidoo", description("<manufacturer>ZIDOO</manufacturer><modelName>Z9X</modelName>"),
         DescribedDevice{DiscoverySource::zidoo, "Z9X"}, std::nullopt},
        {"unknown maker", description("<manufacturer>Acme</manufacturer><modelName>Box</modelName>"), std::nullopt,
         std::nullopt},
        {"no manufacturer", description("<modelName>Box</modelName>"), std::nullopt, std::nullopt},
        {"samsung tv word", description("<friendlyName>[TV] Lounge</friendlyName><manufacturer>Samsung Electronics</manufacturer><modelName>UE55 TV</modelName>"),
         std::nullopt, DescribedDevice{DiscoverySource::samsung_tv, "[TV] Lounge"}},
        {"samsung joined", description("<manufacturer>Samsung Electronics</manufacturer><modelName>UE55TV</modelName>"),
         std::nullopt, std::nullopt},
        {"samsung television in description",
         description("<manufacturer>Samsung</manufacturer><modelName>QE65</modelName><modelDescription>Samsung Television-2020</modelDescription>"),
         std::nullopt, DescribedDevice{DiscoverySource::samsung_tv, "QE65"}},
        {"samsung unicode letter joins word",
         description("<manufacturer>Samsung</manufacturer><modelName>\xC3\xBCTV</modelName>"), std::nullopt,
         std::nullopt},
        {"samsung unicode separator",
         description("<manufacturer>Samsung</manufacturer><modelName>UE55\xE2\x80\x93TV</modelName>"), std::nullopt,
         DescribedDevice{DiscoverySource::samsung_tv, "UE55\xE2\x80\x93TV"}},
        {"samsung soundbar", description("<manufacturer>Samsung</manufacturer><modelName>HW-Q990B</modelName>"),
         std::nullopt, std::nullopt},
        {"lg webos", description("<manufacturer>LG Electronics</manufacturer><modelName>OLED55</modelName><modelDescription>webOS TV</modelDescription>"),
         std::nullopt, DescribedDevice{DiscoverySource::lg_webos, "OLED55"}},
        {"amazon fire tv", description("<friendlyName>Fire</friendlyName><manufacturer>Amazon.com, Inc.</manufacturer><modelName>AFTMM</modelName><modelDescription>Fire TV Stick</modelDescription>"),
         std::nullopt, DescribedDevice{DiscoverySource::fire_os, "Fire"}},
        {"amazon echo", description("<manufacturer>Amazon</manufacturer><modelName>Echo</modelName>"), std::nullopt,
         std::nullopt},
        {"tv without model name", description("<manufacturer>Samsung</manufacturer><modelDescription>TV</modelDescription>"),
         std::nullopt, std::nullopt},
        {"not xml", "<root><manufacturer>Roku</manufacturer><modelName>x</modelName>", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(identify_description(c.description), c.general);
        EXPECT_EQ(identify_tv_description(c.description), c.tv);
    }
}

TEST(DeviceDescription, PortsBySource) {
    const std::pair<const char*, const char*> cases[] = {
        {"ROKU", "8060"},      {"ZIDOO", "9529"},  {"BLUE-OS", "11000"}, {"TRINNOV", "44100"},
        {"KALEIDESCAPE", "10000"}, {"DENON", "80"}, {"YAMAHA", "80"},     {"SAMSUNG-TV", "80"},
    };
    for (const auto& [name, port] : cases) {
        const auto source = parse_source(name);
        ASSERT_TRUE(source) << name;
        EXPECT_EQ(description_port(*source), port) << name;
    }
}

}  // namespace
}  // namespace orvessa::discovery
