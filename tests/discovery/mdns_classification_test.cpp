/*
 * Checks, with tables of invented services, how an mDNS instance becomes discovery results: which
 * service types are browsed for a source, which source an instance belongs to, what name it shows
 * and which addresses are kept. The first three tests take one step each; the last runs the steps
 * together through mdns_results. Rows are independent of each other, and a failing row adds its
 * source, name or label to the message.
 */
#include "discovery/mdns_classification.hpp"

#include <gtest/gtest.h>

namespace orvessa::discovery {
namespace {

// By default an instance has no TXT entries and sits at 192.168.1.20. The port is fixed, hence the
// "7000" in the expected results.
MdnsResolvedService service(std::string full_name, std::map<std::string, std::string> txt = {},
                            std::vector<std::array<unsigned char, 4>> addresses = {{192, 168, 1, 20}}) {
    return {std::move(full_name), "", "device.local.", 7000, std::move(addresses), std::move(txt)};
}

TEST(MdnsClassification, BrowsedTypesPerSource) {
    const std::vector<std::string_view> all{"_mediaremotetv._tcp.local.", "_airplay._tcp.local.",
                                            "_androidtvremote2._tcp.local.", "_roku._tcp.local.",
                                            "_bluos._tcp.local.", "_musiccast._tcp.local.",
                                            "_trinnovtelnet._tcp.local.", "_http._tcp.local."};
    // Vectors compare element by element, so the order of the types counts too. IR-EXTENDER and
    // HOMEMATIC-IP share the HTTP type, yet ALL lists it once; DENON and ADB-DEVICE have nothing
    // to browse.
    const std::pair<std::string_view, std::vector<std::string_view>> cases[] = {
        {"ALL", all},
        {"APPLE-TV", {"_mediaremotetv._tcp.local.", "_airplay._tcp.local."}},
        {"IR-EXTENDER", {"_http._tcp.local."}},
        {"HOMEMATIC-IP", {"_http._tcp.local."}},
        {"YAMAHA", {"_musiccast._tcp.local."}},
        {"DENON", {}},
        {"ADB-DEVICE", {}},
    };
    for (const auto& [source, types] : cases) EXPECT_EQ(mdns_types_for(source), types) << source;
}

struct ClassifyCase {
    std::string_view type;
    MdnsResolvedService instance;
    std::optional<std::string_view> source;
};

TEST(MdnsClassification, SourcePerInstance) {
    const std::string airplay = "_airplay._tcp.local.";
    const std::string http = "_http._tcp.local.";
    // Letter case does not matter, but the extender needs both maker and model, and as whole
    // values: "kincony " with a trailing space and "kc868-ag2" fail. A Homematic name has to start
    // with the known word, so "My homematic central" gets nothing. The HCU and access point rows
    // stay unclassified even though their name or model also says openccu or ccu3.
    const ClassifyCase cases[] = {
        {airplay, service("Den." + airplay, {{"model", "AppleTV6,2"}}), "APPLE-TV"},
        {airplay, service("Den." + airplay, {{"model", "appletv14,1"}}), "APPLE-TV"},
        {airplay, service("Den." + airplay, {{"model", "MacBookPro18,1"}}), std::nullopt},
        {airplay, service("Den." + airplay), std::nullopt},
        {http, service("KC868-AG 1F2E." + http, {{"mf", "KinCony"}, {"model", "KC868-AG"}}), "IR-EXTENDER"},
        {http, service("ir." + http, {{"mf", "kincony "}, {"model", "kc868-ag"}}), std::nullopt},
        {http, service("ir." + http, {{"mf", "kincony"}, {"model", "kc868-ag2"}}), std::nullopt},
        {http, service("ir." + http, {{"model", "kc868-ag"}}), std::nullopt},
        {http, service("RaspberryMatic." + http), "HOMEMATIC-IP"},
        {http, service("OpenCCU Hall." + http), "HOMEMATIC-IP"},
        {http, service("HomeMatic Central 3." + http), "HOMEMATIC-IP"},
        {http, service("central." + http, {{"model", "HmIP-CCU3"}}), "HOMEMATIC-IP"},
        {http, service("central." + http, {{"model", "Raspberry-Matic"}}), "HOMEMATIC-IP"},
        {http, service("central." + http, {{"model", "openccu"}}), "HOMEMATIC-IP"},
        {http, service("openccu." + http, {{"model", "HmIP-HCU1"}}), std::nullopt},
        {http, service("central." + http, {{"model", "HmIP-Access-Point ccu3"}}), std::nullopt},
        {http, service("HmIP Access Point." + http, {{"model", "ccu3"}}), std::nullopt},
        {http, service("My homematic central." + http), std::nullopt},
        {http, service("printer." + http), std::nullopt},
        {"_mediaremotetv._tcp.local.", service("Den._mediaremotetv._tcp.local."), "APPLE-TV"},
        {"_androidtvremote2._tcp.local.", service("Shield._androidtvremote2._tcp.local."), "ANDROID-TV"},
        {"_roku._tcp.local.", service("Roku._roku._tcp.local."), "ROKU"},
        {"_bluos._tcp.local.", service("Node._bluos._tcp.local."), "BLUE-OS"},
        {"_musiccast._tcp.local.", service("RX-A8A._musiccast._tcp.local."), "YAMAHA"},
        {"_trinnovtelnet._tcp.local.", service("Altitude._trinnovtelnet._tcp.local."), "TRINNOV"},
        {"_ipp._tcp.local.", service("Printer._ipp._tcp.local."), std::nullopt},
    };
    for (const auto& c : cases) {
        // transform applies wire_name only to a source that is present, so an unclassified
        // instance stays nullopt and equals an empty expectation. The contains check keeps at()
        // from throwing when there is no model.
        EXPECT_EQ(classify_mdns_instance(c.type, c.instance).transform(wire_name), c.source)
            << c.instance.full_name << " " << (c.instance.txt.contains("model") ? c.instance.txt.at("model") : "");
    }
}

TEST(MdnsClassification, DisplayName) {
    const std::string_view roku = "_roku._tcp.local.";
    // A non-empty fn entry wins. Otherwise the type is cut off the end of the full name, once, and
    // trailing dots go too: "Dots..._roku._tcp.local." leaves "Dots...", then "Dots". A name of
    // another type yields an empty string.
    const std::tuple<MdnsResolvedService, std::string_view> cases[] = {
        {service("Den._roku._tcp.local.", {{"fn", "Kitchen Roku"}}), "Kitchen Roku"},
        {service("Den._roku._tcp.local.", {{"fn", ""}}), "Den"},
        {service("Mr. Smith's TV._roku._tcp.local."), "Mr. Smith's TV"},
        {service("Dots..._roku._tcp.local."), "Dots"},
        {service("a._roku._tcp.local.b._roku._tcp.local."), "a._roku._tcp.local.b"},
        {service("Den._airplay._tcp.local."), ""},
    };
    for (const auto& [instance, name] : cases) EXPECT_EQ(mdns_display_name(roku, instance), name) << instance.full_name;
}

struct ResultsCase {
    const char* what;
    std::string source;
    std::string_view type;
    MdnsResolvedService instance;
    std::vector<DiscoveryResult> results;
};

TEST(MdnsClassification, ResultsPerAddressInRange) {
    const std::string http = "_http._tcp.local.";
    const auto ir = service("ir." + http, {{"mf", "KINCONY"}, {"model", "KC868-AG"}, {"fn", "Hall IR"}});
    const ResultsCase cases[] = {
        {"two addresses in range", "ALL", "_roku._tcp.local.",
         service("Den._roku._tcp.local.", {}, {{192, 168, 1, 20}, {192, 168, 1, 21}}),
         {{"192.168.1.20", "7000", "Den", "ROKU"}, {"192.168.1.21", "7000", "Den", "ROKU"}}},
        {"addresses outside prefix or range skipped", "ALL", "_roku._tcp.local.",
         service("Den._roku._tcp.local.", {}, {{192, 168, 2, 20}, {192, 168, 1, 200}, {192, 168, 1, 100}}),
         {{"192.168.1.100", "7000", "Den", "ROKU"}}},
        {"another source requested", "APPLE-TV", "_roku._tcp.local.", service("Den._roku._tcp.local."), {}},
        {"IR extender for IR-EXTENDER", "IR-EXTENDER", http, ir, {{"192.168.1.20", "7000", "Hall IR", "IR-EXTENDER"}}},
        {"IR extender not for HOMEMATIC-IP", "HOMEMATIC-IP", http, ir, {}},
        {"central not for IR-EXTENDER", "IR-EXTENDER", http, service("RaspberryMatic." + http), {}},
        {"name bytes that are not UTF-8", "ALL", "_roku._tcp.local.", service("Den\xff._roku._tcp.local."),
         {{"192.168.1.20", "7000", "Den\xEF\xBF\xBD", "ROKU"}}},
    };
    for (const auto& c : cases) {
        const NormalizedDiscoveryRequest request{c.source, "192.168.1", 1, 100};
        EXPECT_EQ(mdns_results(request, c.type, c.instance), c.results) << c.what;
    }
    // Host 20 lies within 1 to 254, so only the spelling of the prefix can empty the result: 001
    // does not match the 1 in the address.
    const NormalizedDiscoveryRequest zero_padded{"ALL", "192.168.001", 1, 254};
    EXPECT_TRUE(mdns_results(zero_padded, "_roku._tcp.local.", service("Den._roku._tcp.local.")).empty());
}

}  // namespace
}  // namespace orvessa::discovery
