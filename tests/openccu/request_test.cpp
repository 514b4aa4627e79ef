/*
 * Checks an import request in two stages: `read_request` turns JSON into a `Request` and refuses
 * wrong shapes, then `valid_selection` and `valid_login` judge the values of a request that
 * already has the right shape. The tests are tables whose rows sit on both sides of a limit, and a
 * failing row prints its body or its name. Keeping the stages apart lets the value tests build
 * their input directly in C++, without JSON.
 */
#include "openccu/request.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

namespace orvessa::openccu {
namespace {

// Text that is not JSON would throw from the Boost parser before `read_request` sees it, so the
// bodies used here are well-formed JSON and test the shape alone.
std::expected<Request, std::string> parse(const std::string& text) { return read_request(boost::json::parse(text)); }

// A missing selection and an explicit null both leave the optional empty. An empty password is
// accepted as well.
TEST(OpenccuRequest, SelectionAbsentOrNullMeansDiscovery) {
    for (const char* body : {R"({"host":"ccu","port":80,"username":"Admin","password":""})",
                             R"({"host":"ccu","port":80,"username":"Admin","password":"","selection":null})"}) {
        auto request = parse(body);
        ASSERT_TRUE(request) << request.error();
        EXPECT_FALSE(request->selection) << body;
    }
    // With a selection present, the JSON member `programIds` ends up in `program_ids`, and device
    // keys keep interface and address as a pair.
    auto request = parse(R"({"host":"ccu","port":80,"username":"Admin","password":"pw","selection":
        {"devices":[{"interface":"HmIP-RF","address":"000A1"}],"programIds":["1234"]}})");
    ASSERT_TRUE(request) << request.error();
    ASSERT_TRUE(request->selection);
    EXPECT_EQ(request->selection->devices, (std::vector<DeviceKey>{{"HmIP-RF", "000A1"}}));
    EXPECT_EQ(request->selection->program_ids, std::vector<std::string>{"1234"});
}

TEST(OpenccuRequest, UnknownMembersAndWrongShapesAreRefusedAtEveryLevel) {
    // A selection needs both lists, even when one is empty, and a device key needs both its
    // members. Null stands for absence in `selection` but is refused for `password`, and a program
    // id given as the number 12 is refused because ids are strings.
    const char* refused[] = {
        R"({"host":"ccu","port":80,"username":"Admin","password":"","extra":true})",
        R"({"host":"ccu","port":80,"username":"Admin"})",
        R"({"host":"ccu","port":80,"username":"Admin","password":"","selection":{"devices":[]}})",
        R"({"host":"ccu","port":80,"username":"Admin","password":"","selection":{"devices":[],"programIds":[],"x":1}})",
        R"({"host":"ccu","port":80,"username":"Admin","password":"","selection":
            {"devices":[{"interface":"a","address":"b","channel":1}],"programIds":[]}})",
        R"({"host":"ccu","port":80,"username":"Admin","password":"","selection":
            {"devices":[{"interface":"a"}],"programIds":[]}})",
        R"({"host":"ccu","port":80,"username":"Admin","password":"","selection":{"devices":[],"programIds":[12]}})",
        R"({"host":"ccu","port":80,"username":"Admin","password":"","selection":[]})",
        R"({"host":"ccu","port":80,"username":"Admin","password":null})",
    };
    for (const char* body : refused) EXPECT_FALSE(parse(body)) << body;
}

// An empty selection passes. The limits are 4096 entries per list, 64 bytes for an interface, 256
// bytes for an address and 18 digits for a program id.
TEST(OpenccuRequest, SelectionChecks) {
    // Keys run from DEV0 upwards and are all different, so a refusal at 4097 comes from the count
    // and not from the rule against duplicates.
    const auto keys = [](std::size_t count) {
        std::vector<DeviceKey> out;
        for (std::size_t i = 0; i < count; ++i) out.push_back({"BidCos-RF", "DEV" + std::to_string(i)});
        return out;
    };
    // The ids are distinct and made of digits, "0" to "4096" at most, so again the count decides.
    const auto ids = [](std::size_t count) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < count; ++i) out.push_back(std::to_string(i));
        return out;
    };
    // In each selection the first brace list holds device keys and the second program ids.
    // Duplicates are judged on the whole key: ("i", "a") twice is refused, while ("i", "a") with
    // ("j", "a") passes.
    const struct {
        const char* name;
        Selection selection;
        bool passes;
    } cases[] = {
        {"empty", {}, true},
        {"4096 keys and ids", {keys(4096), ids(4096)}, true},
        {"4097 keys", {keys(4097), {}}, false},
        {"4097 ids", {{}, ids(4097)}, false},
        {"interface of 64 bytes", {{{std::string(64, 'i'), "a"}}, {}}, true},
        {"interface of 65 bytes", {{{std::string(65, 'i'), "a"}}, {}}, false},
        {"interface with dot, underscore, hyphen", {{{"Hm_IP.RF-2", "a"}}, {}}, true},
        {"interface with space", {{{"Hm IP", "a"}}, {}}, false},
        {"interface with slash", {{{"Hm/IP", "a"}}, {}}, false},
        {"empty interface", {{{"", "a"}}, {}}, false},
        {"address of 256 bytes", {{{"i", std::string(256, ':')}}, {}}, true},
        {"address of 257 bytes", {{{"i", std::string(257, 'a')}}, {}}, false},
        {"empty address", {{{"i", ""}}, {}}, false},
        {"program id of 18 digits", {{}, {std::string(18, '9')}}, true},
        {"program id of 19 digits", {{}, {std::string(19, '9')}}, false},
        {"program id with letter", {{}, {"12a"}}, false},
        {"empty program id", {{}, {""}}, false},
        {"same key twice", {{{"i", "a"}, {"i", "a"}}, {}}, false},
        {"same address on two interfaces", {{{"i", "a"}, {"j", "a"}}, {}}, true},
        {"same program twice", {{}, {"1", "1"}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_selection(c.selection), c.passes) << c.name;
}

// The password may be empty but the user name may not. Lengths are in bytes, up to 1024 for the
// password and 128 for the user name, and a NUL in either is refused.
TEST(OpenccuRequest, LoginChecks) {
    // The rows with a NUL pass the length to std::string; without it the string would end at the
    // NUL and the row would test something else. The host "ccu:80" is refused because the port has
    // a field of its own.
    const struct {
        const char* name;
        // Lambdas without captures convert to this plain function pointer, so a row cannot capture
        // outside state.
        void (*change)(Request&);
        bool passes;
    } cases[] = {
        {"as given", [](Request&) {}, true},
        {"empty password", [](Request& r) { r.password = ""; }, true},
        {"password of 1024 bytes", [](Request& r) { r.password = std::string(1024, 'p'); }, true},
        {"password of 1025 bytes", [](Request& r) { r.password = std::string(1025, 'p'); }, false},
        {"password with NUL", [](Request& r) { r.password = std::string("a\0", 2); }, false},
        {"empty user name", [](Request& r) { r.username = ""; }, false},
        {"user name of 128 bytes", [](Request& r) { r.username = std::string(128, 'u'); }, true},
        {"user name of 129 bytes", [](Request& r) { r.username = std::string(129, 'u'); }, false},
        {"user name with NUL", [](Request& r) { r.username = std::string("\0a", 2); }, false},
        {"port 0", [](Request& r) { r.port = 0; }, false},
        {"host with port", [](Request& r) { r.host = "ccu:80"; }, false},
    };
    for (const auto& c : cases) {
        // Built anew for each row, so one row's change cannot leak into the next and a refusal is
        // due to the single field that was changed.
        Request request{"192.168.77.40", 80, "Admin", "secret", std::nullopt};
        c.change(request);
        EXPECT_EQ(valid_login(request), c.passes) << c.name;
    }
}

}  // namespace
}  // namespace orvessa::openccu
