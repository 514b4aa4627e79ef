#include "symcon/messages.hpp"
#include "symcon/symcon.hpp"
#include "symcon_harness.hpp"
#include "symcon/message_texts.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace orvessa::symcon {
namespace {

namespace json = boost::json;
using orvessa::testing::FakeSymcon;
using testing::scan_text;

using testing::unreadable;
using testing::changed;
using testing::too_large;

json::array switch_associations() {
    return json::parse(R"([{"Value":false,"Name":"Aus","Icon":"","Color":-1},
                           {"Value":true,"Name":"An","Icon":"Power","Color":65280}])")
        .as_array();
}

// A server with device instances under visible, hidden, disabled and read-only categories,
// instances of other module types, variables with and without actions, locks, profiles and
// presentations.
FakeSymcon rich_server() {
    FakeSymcon fake;
    fake.category(10, 0);
    fake.category(11, 0, {.hidden = true});
    fake.category(12, 0, {.disabled = true});
    fake.category(13, 0, {.read_only = true});

    fake.instance(30, 0, "Scene", 3);
    fake.instance(21, 11, "Hidden below", 3);
    fake.instance(20, 10, "Dimmer", 3);
    fake.instances[20]["InstanceStatus"] = 104;
    fake.instance(22, 12, "Disabled below", 3);
    fake.instance(23, 13, "Read-only below", 3);
    fake.instance(24, 13, "Read-only itself", 3, {.read_only = true});
    fake.instance(25, 10, "Gateway", 2);
    fake.instance(26, 10, "Script", 4);
    fake.instance(28, 10, "Locked", 3);
    fake.instance(29, 10, "Without action", 3);

    fake.variable(108, 30, "Level", 1, 7, 0, 12345)["VariableProfile"] = "~Intensity.100";
    auto& intensity = fake.variable(100, 20, "Intensity", 1, 42, 12345, 0);
    intensity["VariableProfile"] = "~Intensity.100";
    intensity["VariablePresentation"] = json::parse(R"({"PRESENTATION":"{6B9CAEEC}","MAX":100})");
    intensity["VariableUpdated"] = 1700000000;
    intensity["VariableChanged"] = 1690000000;
    fake.variable(101, 28, "Hidden switch", 0, true, 0, 12345, {.hidden = true});
    auto& own_switch = fake.variable(102, 24, "Switch", 0, false, 0, 12345);
    own_switch["VariableCustomProfile"] = "~Switch";
    own_switch["VariableProfile"] = "~Bool";
    fake.variable(103, 25, "Gateway state", 0, true, 0, 0);
    auto& locked = fake.variable(104, 28, "Locked switch", 0, false, 0, 12345);
    locked["VariableIsLocked"] = true;
    locked["VariableProfile"] = "~Switch";
    fake.variable(105, 29, "Temperature", 2, 21, 5, 1)["VariableCustomPresentation"] =
        json::parse(R"({"DIGITS":1})");
    fake.variable(106, 29, "Note", 3, "Hallo \"Welt\"", 0, 0);
    fake.objects[106]["ObjectIdent"] = "note";
    fake.variable(107, 0, "Loose", 1, 1, 0, 0);

    fake.profile("~Intensity.100", 1);
    auto& switch_profile = fake.profile("~Switch", 0, switch_associations());
    switch_profile["Suffix"] = "";
    switch_profile["Icon"] = "Power";
    switch_profile["MaxValue"] = 1;
    fake.profile("~Bool", 0);
    return fake;
}

TEST(SymconScan, RichCatalogByteForByte) {
    FakeSymcon fake = rich_server();
    const std::string flags = R"({"disabled":false,"hidden":false,"readOnly":false})";
    const std::string module = R"("moduleId":"{EE4A81C6-5C90-4DB7-AD2F-F6BBD521412E}","moduleName":"Dimmer 3",)"
                               R"("moduleType":3)";
    const std::string intensity =
        R"({"associations":[],"digits":0,"icon":"Intensity","isReadOnly":false,"maxValue":100,"minValue":0,)"
        R"("prefix":"","profileName":"~Intensity.100","profileType":1,"stepSize":1,"suffix":" %"})";
    const std::string on_off =
        R"({"associations":[{"color":-1,"icon":"","name":"Aus","value":0},)"
        R"({"color":65280,"icon":"Power","name":"An","value":1}],"digits":0,"icon":"Power","isReadOnly":false,)"
        R"("maxValue":1,"minValue":0,"prefix":"","profileName":"~Switch","profileType":0,"stepSize":1,"suffix":""})";
    const std::string expected =
        R"({"catalog":{"instances":[)"
        // 20: operable through its standard action.
        R"({"instanceId":20,"instanceStatus":104,)" + module + R"(,"name":"Dimmer","object":)" + flags +
        R"(,"parentId":10,"selectable":true,"variables":[)"
        R"({"effectiveProfile":)" + intensity + R"(,"ident":"","name":"Intensity","object":)" + flags +
        R"(,"parentId":20,"value":{"type":"integer","value":42},"variableAction":12345,)"
        R"("variableChanged":1690000000,"variableCustomAction":0,"variableCustomPresentation":{},)"
        R"("variableCustomProfile":"","variableId":100,"variableIsLocked":false,)"
        R"("variablePresentation":{"MAX":100,"PRESENTATION":"{6B9CAEEC}"},"variableProfile":"~Intensity.100",)"
        R"("variableType":1,"variableUpdated":1700000000}]},)"
        // 24: read-only itself below a read-only category: kept, never selectable.
        R"({"instanceId":24,"instanceStatus":102,)" + module +
        R"(,"name":"Read-only itself","object":{"disabled":false,"hidden":false,"readOnly":true},)"
        R"("parentId":13,"selectable":false,"variables":[)"
        R"({"effectiveProfile":)" + on_off + R"(,"ident":"","name":"Switch","object":)" + flags +
        R"(,"parentId":24,"value":{"type":"boolean","value":false},"variableAction":0,)"
        R"("variableCustomAction":12345,"variableCustomPresentation":{},"variableCustomProfile":"~Switch",)"
        R"("variableId":102,"variableIsLocked":false,"variablePresentation":{},"variableProfile":"~Bool",)"
        R"("variableType":0}]},)"
        // 28: a hidden and a locked variable make nothing selectable.
        R"({"instanceId":28,"instanceStatus":102,)" + module + R"(,"name":"Locked","object":)" + flags +
        R"(,"parentId":10,"selectable":false,"variables":[)"
        R"({"ident":"","name":"Hidden switch","object":{"disabled":false,"hidden":true,"readOnly":false},)"
        R"("parentId":28,"value":{"type":"boolean","value":true},"variableAction":0,)"
        R"("variableCustomAction":12345,"variableCustomPresentation":{},"variableCustomProfile":"",)"
        R"("variableId":101,"variableIsLocked":false,"variablePresentation":{},"variableProfile":"",)"
        R"("variableType":0},)"
        R"({"effectiveProfile":)" + on_off + R"(,"ident":"","name":"Locked switch","object":)" + flags +
        R"(,"parentId":28,"value":{"type":"boolean","value":false},"variableAction":0,)"
        R"("variableCustomAction":12345,"variableCustomPresentation":{},"variableCustomProfile":"",)"
        R"("variableId":104,"variableIsLocked":true,"variablePresentation":{},"variableProfile":"~Switch",)"
        R"("variableType":0}]},)"
        // 29: custom action 1, and no action at all.
        R"({"instanceId":29,"instanceStatus":102,)" + module + R"(,"name":"Without action","object":)" + flags +
        R"(,"parentId":10,"selectable":false,"variables":[)"
        R"({"ident":"","name":"Temperature","object":)" + flags +
        R"(,"parentId":29,"value":{"type":"float","value":21},"variableAction":5,"variableCustomAction":1,)"
        R"("variableCustomPresentation":{"DIGITS":1},"variableCustomProfile":"","variableId":105,)"
        R"("variableIsLocked":false,"variablePresentation":{},"variableProfile":"","variableType":2},)"
        R"({"ident":"note","name":"Note","object":)" + flags +
        R"(,"parentId":29,"value":{"type":"string","value":"Hallo \"Welt\""},"variableAction":0,)"
        R"("variableCustomAction":0,"variableCustomPresentation":{},"variableCustomProfile":"","variableId":106,)"
        R"("variableIsLocked":false,"variablePresentation":{},"variableProfile":"","variableType":3}]},)"
        // 30: a custom action above 1 makes it selectable whatever the standard action.
        R"({"instanceId":30,"instanceStatus":102,)" + module + R"(,"name":"Scene","object":)" + flags +
        R"(,"parentId":0,"selectable":true,"variables":[)"
        R"({"effectiveProfile":)" + intensity + R"(,"ident":"","name":"Level","object":)" + flags +
        R"(,"parentId":30,"value":{"type":"integer","value":7},"variableAction":0,"variableCustomAction":12345,)"
        R"("variableCustomPresentation":{},"variableCustomProfile":"","variableId":108,"variableIsLocked":false,)"
        R"("variablePresentation":{},"variableProfile":"~Intensity.100","variableType":1}]})"
        R"(]},"kernelVersion":"8.1"})";
    EXPECT_EQ(scan_text(fake), expected);

    // What was read: every call numbered without gaps, each object once, variables only
    // below kept instances, each profile once, and both lists read again at the end.
    for (std::size_t i = 0; i < fake.requests.size(); ++i) {
        EXPECT_EQ(fake.requests[i].at("id"), json::value(i + 1));
    }
    const auto methods = fake.methods();
    ASSERT_GE(methods.size(), 5u);
    EXPECT_EQ(std::vector(methods.begin(), methods.begin() + 3),
              (std::vector<std::string>{"IPS_GetKernelVersion", "IPS_GetInstanceList", "IPS_GetVariableList"}));
    EXPECT_EQ(std::vector(methods.end() - 2, methods.end()),
              (std::vector<std::string>{"IPS_GetInstanceList", "IPS_GetVariableList"}));
    EXPECT_EQ(fake.parameters_of("IPS_GetInstance").size(), 10u);
    std::vector<std::int64_t> objects;
    for (const auto& params : fake.parameters_of("IPS_GetObject")) objects.push_back(params.at(0).as_int64());
    EXPECT_EQ(std::set<std::int64_t>(objects.begin(), objects.end()).size(), objects.size());
    // Instances of other module types are decided by their instance record alone.
    EXPECT_EQ(std::ranges::count(objects, 25), 0);
    EXPECT_EQ(std::ranges::count(objects, 26), 0);
    const auto variables = fake.parameters_of("IPS_GetVariable");
    EXPECT_EQ(variables, (std::vector<json::value>{json::array{108}, json::array{100}, json::array{101},
                                                   json::array{102}, json::array{104}, json::array{105},
                                                   json::array{106}}));
    EXPECT_EQ(fake.parameters_of("IPS_GetVariableProfile"),
              (std::vector<json::value>{json::array{"~Intensity.100"}, json::array{"~Switch"}}));
}

// One device instance with an integer and a boolean variable, the first with a profile.
FakeSymcon small_server() {
    FakeSymcon fake;
    fake.category(10, 0);
    fake.instance(20, 10, "Dimmer", 3);
    fake.instance(21, 10, "Gateway", 2);
    fake.variable(100, 20, "Level", 1, 5, 0, 12345)["VariableProfile"] = "~P";
    fake.variable(101, 20, "On", 0, true, 0, 12345);
    fake.profile("~P", 1);
    fake.profile("~Q", 1);
    return fake;
}

bool is_catalog(const std::string& outcome) { return outcome.starts_with(R"({"catalog":)"); }

TEST(SymconScan, EveryMemberIsCheckedAsItIsRead) {
    const auto name_of_units = [](std::size_t units) {
        std::string out;
        for (std::size_t i = 0; i < units / 2; ++i) out += "\xF0\x9F\x92\xA1";  // two units each
        return out + std::string(units % 2, 'x');
    };
    const struct {
        const char* name;
        std::function<void(FakeSymcon&)> change;
        std::string outcome;  // "catalog", or the message
    } cases[] = {
        {"as built", [](FakeSymcon&) {}, "catalog"},
        {"kernel 7.1", [](FakeSymcon& f) { f.kernel = "7.1"; }, std::string(messages::old_kernel)},
        {"kernel 10.0", [](FakeSymcon& f) { f.kernel = "10.0"; }, "catalog"},
        {"kernel blank", [](FakeSymcon& f) { f.kernel = " "; }, unreadable},
        {"instance object of type 2", [](FakeSymcon& f) { f.objects[20]["ObjectType"] = 2; }, changed},
        {"variable object of type 1", [](FakeSymcon& f) { f.objects[101]["ObjectType"] = 1; }, changed},
        {"module info missing", [](FakeSymcon& f) { f.instances[21].erase("ModuleInfo"); }, unreadable},
        {"module type 7", [](FakeSymcon& f) { f.instances[21]["ModuleInfo"].as_object()["ModuleType"] = 7; },
         unreadable},
        {"status missing on a device", [](FakeSymcon& f) { f.instances[20].erase("InstanceStatus"); }, unreadable},
        {"status missing elsewhere", [](FakeSymcon& f) { f.instances[21].erase("InstanceStatus"); }, "catalog"},
        {"module name blank",
         [](FakeSymcon& f) { f.instances[20]["ModuleInfo"].as_object()["ModuleName"] = ""; }, unreadable},
        {"ancestor without flags", [](FakeSymcon& f) { f.objects[10].erase("ObjectIsHidden"); }, unreadable},
        {"ancestor without parent", [](FakeSymcon& f) { f.objects[10].erase("ParentID"); }, unreadable},
        {"root without parent", [](FakeSymcon& f) { f.objects[0].erase("ParentID"); }, "catalog"},
        {"presentation []", [](FakeSymcon& f) { f.variables[100]["VariablePresentation"] = json::array{}; },
         "catalog"},
        {"presentation [1]", [](FakeSymcon& f) { f.variables[100]["VariablePresentation"] = json::array{1}; },
         unreadable},
        {"presentation text", [](FakeSymcon& f) { f.variables[100]["VariablePresentation"] = "x"; }, unreadable},
        {"custom presentation missing", [](FakeSymcon& f) { f.variables[100].erase("VariableCustomPresentation"); },
         unreadable},
        {"integer value 2^53", [](FakeSymcon& f) { f.variables[100]["VariableValue"] = 9007199254740992; },
         unreadable},
        {"float value 1e308",
         [](FakeSymcon& f) {
             f.variables[100]["VariableType"] = 2;
             f.variables[100]["VariableValue"] = 1e308;
             f.variables[100]["VariableProfile"] = "";
         },
         "catalog"},
        {"string value of 4097 bytes",
         [](FakeSymcon& f) {
             f.variables[101]["VariableType"] = 3;
             f.variables[101]["VariableValue"] = std::string(4097, 's');
         },
         unreadable},
        {"value missing", [](FakeSymcon& f) { f.variables[101].erase("VariableValue"); }, unreadable},
        {"name of 256 units", [&](FakeSymcon& f) { f.objects[101]["ObjectName"] = name_of_units(256); }, "catalog"},
        {"name of 257 units", [&](FakeSymcon& f) { f.objects[101]["ObjectName"] = name_of_units(257); },
         unreadable},
        {"name of spaces", [](FakeSymcon& f) { f.objects[101]["ObjectName"] = "   "; }, unreadable},
        {"ident of spaces", [](FakeSymcon& f) { f.objects[101]["ObjectIdent"] = "   "; }, "catalog"},
        {"name with tab", [](FakeSymcon& f) { f.objects[101]["ObjectName"] = "a\tb"; }, unreadable},
        {"instance name of spaces", [](FakeSymcon& f) { f.objects[20]["ObjectName"] = "  "; }, unreadable},
        {"update time as text", [](FakeSymcon& f) { f.variables[101]["VariableUpdated"] = "x"; }, unreadable},
        {"change time negative", [](FakeSymcon& f) { f.variables[101]["VariableChanged"] = -1; }, unreadable},
        {"change time 2^53", [](FakeSymcon& f) { f.variables[101]["VariableChanged"] = 9007199254740992; },
         unreadable},
        {"lock as number", [](FakeSymcon& f) { f.variables[101]["VariableIsLocked"] = 0; }, unreadable},
        {"variable type 4", [](FakeSymcon& f) { f.variables[101]["VariableType"] = 4; }, unreadable},
        {"variable answer not an object", [](FakeSymcon& f) { f.variables.erase(101); }, unreadable},
        {"one profile for two types", [](FakeSymcon& f) { f.variables[101]["VariableProfile"] = "~P"; }, changed},
        {"profile answer of another name", [](FakeSymcon& f) { f.profiles["~P"]["ProfileName"] = "~X"; }, changed},
        {"profile unknown to the server", [](FakeSymcon& f) { f.profiles.erase("~P"); }, unreadable},
        {"instance added meanwhile", [](FakeSymcon& f) { f.instance_list_later = std::vector<std::int64_t>{20, 21, 99}; },
         changed},
        {"variable removed meanwhile", [](FakeSymcon& f) { f.variable_list_later = std::vector<std::int64_t>{100}; },
         changed},
        {"lists read again in another order",
         [](FakeSymcon& f) {
             f.instance_list_later = std::vector<std::int64_t>{21, 20};
             f.variable_list_later = std::vector<std::int64_t>{101, 100};
         },
         "catalog"},
    };
    for (const auto& c : cases) {
        FakeSymcon fake = small_server();
        c.change(fake);
        const std::string outcome = scan_text(fake);
        EXPECT_EQ(is_catalog(outcome) ? "catalog" : outcome, c.outcome) << c.name << ": " << outcome.substr(0, 200);
    }
}

TEST(SymconScan, CustomProfileWinsAndNoProfileNameMeansNoProfile) {
    FakeSymcon fake = small_server();
    fake.variables[100]["VariableCustomProfile"] = "~Q";
    const json::value catalog = json::parse(scan_text(fake));
    const auto& variables = catalog.at("catalog").at("instances").at(0).at("variables").as_array();
    EXPECT_EQ(variables.at(0).at("effectiveProfile").at("profileName"), json::value("~Q"));
    EXPECT_FALSE(variables.at(1).as_object().contains("effectiveProfile"));
    EXPECT_EQ(fake.parameters_of("IPS_GetVariableProfile"), std::vector<json::value>{json::array{"~Q"}});
}

// A device instance whose parent chain holds `ancestors` categories above it, then the root.
FakeSymcon chain_server(int ancestors) {
    FakeSymcon fake;
    for (int k = 1; k <= ancestors; ++k) fake.category(1000 + k, k == ancestors ? 0 : 1000 + k + 1);
    fake.instance(20, 1001, "Deep", 3);
    return fake;
}

TEST(SymconScan, AncestorWalkEndsAtTheRootWithin128Ids) {
    FakeSymcon edge = chain_server(126);  // the instance, 126 categories and the root: 128 ids
    EXPECT_TRUE(is_catalog(scan_text(edge)));
    FakeSymcon beyond = chain_server(127);
    EXPECT_EQ(scan_text(beyond), changed);

    FakeSymcon loop;
    loop.category(50, 51);
    loop.category(51, 50);
    loop.instance(20, 50, "Looped", 3);
    EXPECT_EQ(scan_text(loop), changed);

    FakeSymcon self_parent;
    self_parent.instance(20, 20, "Own parent", 3);
    EXPECT_EQ(scan_text(self_parent), changed);
}

// A device instance with `count` integer variables, each naming a profile of its own.
FakeSymcon profiles_server(int count) {
    FakeSymcon fake;
    fake.instance(20, 0, "Many", 3);
    for (int i = 0; i < count; ++i) {
        const std::string name = "P" + std::to_string(i);
        fake.variable(1000 + i, 20, "V", 1, i, 0, 0)["VariableProfile"] = name;
        fake.profile(name, 1);
    }
    return fake;
}

TEST(SymconScan, SizeLimits) {
    FakeSymcon profiles512 = profiles_server(512);
    EXPECT_TRUE(is_catalog(scan_text(profiles512)));
    FakeSymcon profiles513 = profiles_server(513);
    EXPECT_EQ(scan_text(profiles513), too_large);
    EXPECT_EQ(profiles513.parameters_of("IPS_GetVariableProfile").size(), 512u);

    // 520 string values of 4096 bytes make a catalog beyond 2 MiB less 4 KiB; 400 do not.
    const auto strings = [](int count) {
        FakeSymcon fake;
        fake.instance(20, 0, "Texts", 3);
        for (int i = 0; i < count; ++i) fake.variable(1000 + i, 20, "T", 3, json::string(std::string(4096, 't')), 0, 0);
        return fake;
    };
    FakeSymcon within = strings(400);
    EXPECT_TRUE(is_catalog(scan_text(within)));
    FakeSymcon beyond = strings(520);
    EXPECT_EQ(scan_text(beyond), too_large);
}

}  // namespace
}  // namespace orvessa::symcon
