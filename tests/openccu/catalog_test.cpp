/*
 * Checks which devices, interfaces and programs reach the answered inventory and which limits stop
 * the reading. Each test fills or distorts a FakeOpenccu, a model of the central, and hands it to
 * inventory_text, which runs the whole sequence of calls in process and gives back either the
 * document or the failure message as text. A discovery request gives a short list, while a
 * selection request gives the chosen devices with their channels and value descriptions. The model
 * records the requests it gets, so the tests also check which calls were made and that the logout
 * came last.
 */
#include "openccu/central.hpp"
#include "openccu/messages.hpp"
#include "openccu_harness.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <functional>

namespace orvessa::openccu {
namespace {

namespace json = boost::json;
using orvessa::testing::FakeOpenccu;
using testing::inventory_text;

// Rows of a listing by address, for changes to a model's answer.
json::object& row(FakeOpenccu& fake, const std::string& interface, const std::string& address) {
    // Linear search, first match wins. The returned reference points into the model's own list, so
    // it holds only until that list grows, shrinks or is swapped.
    for (auto& entry : fake.devices[interface]) {
        if (entry.at("ADDRESS") == json::value(address)) return entry.as_object();
    }
    // A mistyped address ends the test here instead of leaving the model silently unchanged.
    throw std::out_of_range(address);
}

TEST(OpenccuCatalog, DiscoveryListsUsableDevicesByInterfaceAndEveryProgram) {
    // A device needs a type and 1 to 32 channels to be listed: ADEV1 with 32 stays, ADEV2 with 33
    // and ADEV3 with 0 drop out. Interface zeta is filled first on purpose, because the answer
    // must put alpha before it. Within an interface the model's order stays, so SHARED comes
    // before ADEV4.
    FakeOpenccu fake;
    fake.device("zeta", "ZDEV1", "HmIP-BSM", 1, "Zeta switch");
    fake.device("zeta", "SHARED", "HM-Sen", 1, "Shared");
    fake.device("alpha", "ADEV1", "HmIP-BROLL", 32);                        // no name: named by address
    fake.device("alpha", "ADEV2", "T", 33, "Too many channels");
    fake.device("alpha", "ADEV3", "T", 0, "No channels");
    fake.device("alpha", "SHARED", "HM-Sen", 1, "Shared");                  // listed once, under alpha
    fake.device("alpha", "ADEV4", "T", 1, std::string(300, 'n'));           // cut to 256 bytes
    fake.device("alpha", "ADEV5", "T", 1, std::string("Nul\0name", 8));     // counts as no name
    fake.device("alpha", "NOTYPE", "T", 1, "No type");
    row(fake, "alpha", "NOTYPE").erase("TYPE");
    fake.devices["alpha"].push_back(json::object{{"ADDRESS", "LOOSE:1"}, {"TYPE", "T"}});  // a colon, no parent
    // Neither name is usable, one for its space and the other for being 65 characters long.
    fake.interfaces.push_back(json::object{{"name", "with space"}});
    fake.interfaces.push_back(json::object{{"name", std::string(65, 'i')}});
    // Gives the unusable interface real devices, so that wrongly reading it would show in the
    // answer.
    fake.devices["with space"] = fake.devices["alpha"];
    // Program ids may arrive as a number or as text but must consist of digits. The number 1234
    // becomes "1234", so the later text "1234" is a repeat and the first name, Morning, stays.
    // "12a" and the empty id are dropped, and a null name falls back to the id, as for 77.
    fake.program(1234, "Morning");
    fake.program("12a", "Letters");
    fake.program("", "Empty");
    fake.program("1234", "Again");
    fake.program("77", nullptr);
    fake.program("88", json::string(std::string(300, 'p')));

    EXPECT_EQ(inventory_text(fake, testing::discovery_request()),
              R"({"devices":[)"
              R"({"address":"ADEV1","interface":"alpha","name":"ADEV1","type":"HmIP-BROLL"},)"
              R"({"address":"SHARED","interface":"alpha","name":"Shared","type":"HM-Sen"},)"
              R"({"address":"ADEV4","interface":"alpha","name":")" + std::string(256, 'n') + R"(","type":"T"},)"
              R"({"address":"ADEV5","interface":"alpha","name":"ADEV5","type":"T"},)"
              R"({"address":"ZDEV1","interface":"zeta","name":"Zeta switch","type":"HmIP-BSM"}],)"
              R"("programs":[{"id":"1234","name":"Morning"},{"id":"77","name":"77"},)"
              R"({"id":"88","name":")" + std::string(256, 'p') + R"("}]})");
    // The order of the calls counts too: interfaces are read sorted by name, not in the order the
    // central gave them.
    std::vector<std::string> listed;
    for (const auto& params : fake.parameters_of("Interface.listDevices")) {
        listed.emplace_back(params.at("interface").as_string());
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"alpha", "zeta"}));
    // Discovery stays cheap: parameter descriptions are read only for a selection.
    EXPECT_TRUE(fake.parameters_of("Interface.getParamsetDescription").empty());
}

TEST(OpenccuCatalog, ListLimits) {
    FakeOpenccu interfaces;
    // 33 distinct names are one too many and 32 pass. No device is added, so a passing answer
    // starts with an empty device list.
    for (int i = 0; i < 33; ++i) interfaces.interfaces.push_back(json::object{{"name", "if" + std::to_string(i)}});
    EXPECT_EQ(inventory_text(interfaces, testing::discovery_request()), messages::too_many_interfaces);
    interfaces.interfaces.resize(32);
    interfaces.requests.clear();
    EXPECT_TRUE(inventory_text(interfaces, testing::discovery_request()).starts_with(R"({"devices":[])"));
    // Repeated names count once.
    interfaces.interfaces.push_back(json::object{{"name", "if0"}});
    EXPECT_TRUE(inventory_text(interfaces, testing::discovery_request()).starts_with(R"({"devices":[])"));

    FakeOpenccu devices;
    for (int i = 0; i < 4097; ++i) devices.device("BidCos-RF", "D" + std::to_string(i), "T", 1);
    devices.all_detail.resize(1);  // the details list has its own limit
    EXPECT_EQ(inventory_text(devices, testing::discovery_request()), messages::too_many_devices);
    // The refusal comes in the middle of the catalog, when a session is already open, so it must
    // still be closed.
    EXPECT_EQ(devices.methods().back(), "Session.logout");

    FakeOpenccu programs;
    // The ids "0" to "4096" are all digits and all different, so neither the id check nor the
    // duplicate rule could bring the count down.
    for (int i = 0; i < 4097; ++i) programs.program(json::string(std::to_string(i)), "P");
    EXPECT_EQ(inventory_text(programs, testing::discovery_request()), messages::invalid_catalog);
}

// A plug with four channels whose paramset lists differ, on an interface beside two others.
FakeOpenccu selection_server() {
    FakeOpenccu fake;
    fake.device("HmIP-RF", "000A1", "HmIP-PSM", 4, "Plug");
    // Channel 0 keeps the model's list with VALUES, channel 1 has only MASTER, channel 2 an empty
    // list and channel 3 no list at all. Only a list that is present and lacks VALUES spares the
    // description call, so channels 0 and 3 are asked.
    row(fake, "HmIP-RF", "000A1:1")["PARAMSETS"] = json::array{"MASTER"};
    row(fake, "HmIP-RF", "000A1:2")["PARAMSETS"] = json::array{};
    row(fake, "HmIP-RF", "000A1:3").erase("PARAMSETS");
    // The plug is the first device added, so its details are entry 0; adding another device before
    // it would break this.
    auto& plug_channels = fake.all_detail[0].as_object()["channels"].as_array();
    plug_channels.erase(plug_channels.begin() + 3);  // channel 3 has no name
    // Mixed value types show the conversion to text: false becomes "false" and 7 becomes "7", the
    // null SPECIAL does not appear, and VALUE_LIST stays an array.
    fake.values_descriptions["000A1:0"] = json::parse(
        R"([{"ID":"STATE","TYPE":"BOOL","DEFAULT":false,"OPERATIONS":7,"SPECIAL":null,"VALUE_LIST":["OFF","ON"],
             "UNIT":""}])").as_array();
    fake.values_descriptions["000A1:3"] = json::parse(R"([{"ID":"LEVEL","TYPE":"FLOAT","MIN":0.0,"MAX":1.0}])").as_array();
    // From here on come things the selection leaves out: a device on the same interface, one on
    // another interface, and a second program.
    fake.device("HmIP-RF", "000A2", "HmIP-PSM", 1, "Other plug");
    fake.device("BidCos-RF", "LEQ1", "HM-LC-Sw1-FM", 1, "Not chosen");
    fake.program("1234", "Morning");
    fake.program("99", "Evening");
    return fake;
}

// A device is chosen by interface and address together, so the same address on another interface
// does not match.
Selection plug_selection() { return Selection{{{"HmIP-RF", "000A1"}}, {"1234"}}; }

TEST(OpenccuCatalog, SelectionReadsTheChosenDevicesInDetail) {
    FakeOpenccu fake = selection_server();
    // Channel 3 keeps its place with an empty name, since channels come from the device listing
    // and the details only supply names. Its missing PARAMSETS stays missing, whereas channel 2
    // shows an empty array.
    EXPECT_EQ(
        inventory_text(fake, testing::selection_request(plug_selection())),
        R"({"devices":[{"channels":[)"
        R"({"description":{"ADDRESS":"000A1:0","INDEX":"0","PARAMSETS":["MASTER","VALUES"],"PARENTADDRESS":"000A1",)"
        R"("TYPE":"MAINTENANCE"},"name":"Channel 0","valuesDescription":[{"DEFAULT":"false","ID":"STATE",)"
        R"("OPERATIONS":"7","TYPE":"BOOL","UNIT":"","VALUE_LIST":["OFF","ON"]}]},)"
        R"({"description":{"ADDRESS":"000A1:1","INDEX":"1","PARAMSETS":["MASTER"],"PARENTADDRESS":"000A1",)"
        R"("TYPE":"SWITCH_VIRTUAL_RECEIVER"},"name":"Channel 1","valuesDescription":[]},)"
        R"({"description":{"ADDRESS":"000A1:2","INDEX":"2","PARAMSETS":[],"PARENTADDRESS":"000A1",)"
        R"("TYPE":"SWITCH_VIRTUAL_RECEIVER"},"name":"Channel 2","valuesDescription":[]},)"
        R"({"description":{"ADDRESS":"000A1:3","INDEX":"3","PARENTADDRESS":"000A1",)"
        R"("TYPE":"SWITCH_VIRTUAL_RECEIVER"},"name":"","valuesDescription":[{"ID":"LEVEL","MAX":"1.0","MIN":"0.0",)"
        R"("TYPE":"FLOAT"}]}],)"
        R"("description":{"ADDRESS":"000A1","CHILDREN":["000A1:0","000A1:1","000A1:2","000A1:3"],)"
        R"("FIRMWARE":"1.4.2","PARAMSETS":["MASTER"],"PARENTADDRESS":"","TYPE":"HmIP-PSM","VERSION":"12"},)"
        R"("interface":"HmIP-RF","name":"Plug"}],)"
        R"("programs":[{"id":"1234","name":"Morning"}]})");

    std::vector<std::string> described;
    for (const auto& params : fake.parameters_of("Interface.getParamsetDescription")) {
        // Sorted keys make each request comparable as plain text.
        described.push_back(support::sorted_json(params));
    }
    EXPECT_EQ(described, (std::vector<std::string>{
                             R"({"_session_id_":"s3ss10n","address":"000A1:0","interface":"HmIP-RF","paramsetKey":"VALUES"})",
                             R"({"_session_id_":"s3ss10n","address":"000A1:3","interface":"HmIP-RF","paramsetKey":"VALUES"})",
                         }));
    // Interfaces no chosen key names are not listed.
    EXPECT_EQ(fake.parameters_of("Interface.listDevices").size(), 1u);
}

TEST(OpenccuCatalog, SelectionFailures) {
    // Each change breaks one thing in a setup that otherwise succeeds. A choice that can no longer
    // be met gives catalog_changed, while malformed data has messages of its own. In the last but
    // one case, resize pads the description list with empty objects, so 129 entries are refused
    // for their number.
    const struct {
        const char* name;
        std::function<void(FakeOpenccu&, Selection&)> change;
        std::string_view outcome;
    } cases[] = {
        {"device deleted", [](FakeOpenccu& f, Selection&) { f.devices["HmIP-RF"].clear(); },
         messages::catalog_changed},
        {"program deleted", [](FakeOpenccu& f, Selection&) { f.programs.erase(f.programs.begin()); },
         messages::catalog_changed},
        {"device on another interface now",
         [](FakeOpenccu& f, Selection&) { std::swap(f.devices["HmIP-RF"], f.devices["BidCos-RF"]); },
         messages::catalog_changed},
        {"device without channels now",
         [](FakeOpenccu& f, Selection&) { f.devices["HmIP-RF"].resize(1); }, messages::catalog_changed},
        {"device without type now", [](FakeOpenccu& f, Selection&) { row(f, "HmIP-RF", "000A1").erase("TYPE"); },
         messages::catalog_changed},
        {"unknown program chosen", [](FakeOpenccu&, Selection& s) { s.program_ids.push_back("555"); },
         messages::catalog_changed},
        {"channel address not a string",
         [](FakeOpenccu& f, Selection&) { row(f, "HmIP-RF", "000A1:2")["ADDRESS"] = 2; },
         messages::invalid_channel_address},
        {"parameter description not an object",
         [](FakeOpenccu& f, Selection&) { f.values_descriptions["000A1:0"].push_back(json::value("STATE")); },
         messages::invalid_description},
        {"129 parameters",
         [](FakeOpenccu& f, Selection&) { f.values_descriptions["000A1:0"].resize(129, json::object{}); },
         messages::invalid_catalog},
        {"descriptions beyond 4 MiB",
         [](FakeOpenccu& f, Selection&) {
             // The string alone has 4,194,304 bytes, more than the whole document may have. It
             // sits on channel 3 because that channel's description is read.
             f.values_descriptions["000A1:3"].push_back(json::object{{"HUGE", std::string(4 * 1024 * 1024, 'h')}});
         },
         messages::selection_too_large},
    };
    for (const auto& c : cases) {
        // A fresh model and selection for each case keep one change from leaking into the next.
        FakeOpenccu fake = selection_server();
        Selection selection = plug_selection();
        c.change(fake, selection);
        EXPECT_EQ(inventory_text(fake, testing::selection_request(selection)), c.outcome) << c.name;
        EXPECT_EQ(fake.methods().back(), "Session.logout") << c.name;
    }
}

// The answered document may be 4,193,280 bytes long, not one byte more; a parameter
// description of the right length brings the document of the plug selection to either size.
TEST(OpenccuCatalog, DocumentSizeLimitIsExact) {
    // Gives the document, or the message when it is too large; the callers tell them apart by
    // length or text.
    const auto with_padding = [](std::size_t padding) {
        FakeOpenccu fake = selection_server();
        fake.values_descriptions["000A1:3"].push_back(json::object{{"PAD", std::string(padding, 'p')}});
        return inventory_text(fake, testing::selection_request(plug_selection()));
    };
    // 4,194,304 - 1,024 = 4,193,280.
    constexpr std::size_t limit = 4 * 1024 * 1024 - 1024;
    // Measures the document with a known padding. Each further p needs no escaping and adds
    // exactly one byte, so the rest can be calculated.
    const std::size_t small = with_padding(1000).size();
    // The subtraction below is unsigned and would wrap around if the measured document were
    // already longer than the limit.
    ASSERT_LT(small, limit);
    // If the document had 2,500 bytes with 1,000 of padding, the fitting padding would be 1,000 +
    // 4,190,780 = 4,191,780.
    const std::size_t fitting = 1000 + (limit - small);
    EXPECT_EQ(with_padding(fitting).size(), limit);
    EXPECT_EQ(with_padding(fitting + 1), messages::selection_too_large);
}

}  // namespace
}  // namespace orvessa::openccu
