/*
 * Drives the rules that turn parsed JSON into checked values: whole numbers, texts, finite
 * numbers, object flags, typed variable values, profiles and kernel version strings. The tests
 * feed a rule accepted and refused inputs and compare the result with the wanted value, its JSON
 * text, or one of two failure messages, `unreadable` and `changed`. Table rows are checked with
 * EXPECT macros, so one failing row does not hide the later ones, and the streamed text tells
 * which row failed. The profile tests start from a fresh copy of one valid answer and alter it, so
 * cases cannot influence each other.
 */
#include "symcon/value_rules.hpp"

#include "support/json_writer.hpp"
#include "symcon/messages.hpp"
#include "symcon/message_texts.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <optional>

namespace orvessa::symcon {
namespace {

namespace json = boost::json;

using testing::unreadable;
using testing::changed;

// The outcome of a rule as text: the result written as JSON, or the failure message.
template <class T>
std::string outcome(const Checked<T>& checked) {
    // This must come before the dereferences below, which need a result that holds a value.
    if (!checked) return checked.error();
    // The choice is made at compile time, so the JSON writer is not instantiated for plain
    // integers or strings.
    if constexpr (std::is_same_v<T, std::int64_t>) {
        return std::to_string(*checked);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return *checked;
    } else {
        return support::sorted_json(*checked);
    }
}

TEST(SymconValueRules, IntegerTakesExactIntegersAndIntegralFloatsWithinBounds) {
    // 9e18 has an exact double representation, so the row that sends it as a float can expect this
    // integer without rounding.
    const std::int64_t big = 9'000'000'000'000'000'000;
    const struct {
        const char* value;
        std::int64_t low, high;
        // Left empty, the row expects the `unreadable` failure.
        std::optional<std::int64_t> expected;
    } cases[] = {
        {"7", 0, 10, 7},
        {"7.0", 0, 10, 7},
        {"7e0", 0, 10, 7},
        {"-0.0", 0, 10, 0},
        {"7.5", 0, 10, {}},
        {"\"7\"", 0, 10, {}},
        {"true", 0, 10, {}},
        {"null", 0, 10, {}},
        {"0", 1, 2147483647, {}},
        {"-1", 1, 2147483647, {}},
        {"2147483647", 1, 2147483647, 2147483647},
        {"2147483648", 1, 2147483647, {}},
        {"9e18", 0, INT64_MAX, big},
        {"9.1e18", 0, INT64_MAX, {}},
        {"9223372036854775807", 0, INT64_MAX, INT64_MAX},   // fits signed 64 bits: taken exactly
        {"9223372036854775808", 0, INT64_MAX, {}},          // beyond it: a float above 9e18
        {"18446744073709551615", 0, INT64_MAX, {}},
        {"1e400", 0, INT64_MAX, {}},                        // infinite as a float
        {"9007199254740992", -9007199254740991, 9007199254740991, {}},
        {"-9007199254740991", -9007199254740991, 9007199254740991, -9007199254740991},
    };
    // Bounds are inclusive: with 1 to 2147483647, the upper bound passes, while 0 and 2147483648
    // fail. Floats have a tighter ceiling than integers: 9.1e18 is refused although it lies below
    // INT64_MAX, while INT64_MAX itself passes because it is parsed as an integer.
    for (const auto& c : cases) {
        auto result = integer(json::parse(c.value), c.low, c.high);
        if (c.expected) {
            EXPECT_EQ(result, *c.expected) << c.value;
        } else {
            EXPECT_EQ(result, std::unexpected(unreadable)) << c.value;
        }
    }
}

TEST(SymconValueRules, TextCountsUtf16UnitsRefusesControlsAndBlankWhenRequired) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // outside the BMP: two UTF-16 units
    // The limit is 256 UTF-16 units, not bytes: 128 emoji take 512 bytes but 256 units and pass,
    // while 129 make 258 units and fail.
    std::string emoji128, emoji129;
    for (int i = 0; i < 128; ++i) emoji128 += emoji;
    emoji129 = emoji128 + emoji;
    const struct {
        std::string value;
        // Governs blank text as well as empty text: three spaces pass only when this is true.
        // Control characters are refused even then.
        bool allow_empty;
        bool passes;
    } cases[] = {
        {std::string(256, 'a'), false, true},
        {std::string(257, 'a'), false, false},
        {emoji128, false, true},
        {emoji129, false, false},
        {std::string(255, 'a') + "\xC3\xA9", false, true},  // a two-byte character is one unit
        {"   ", false, false},
        {"   ", true, true},
        {"\xE3\x80\x80", false, false},  // ideographic space only
        {"", false, false},
        {"", true, true},
        {"a\tb", true, false},
        {"a\x7f", true, false},
        {"a\x1f", true, false},
        {"a\xC2\x80" "b", false, true},  // C1 controls are allowed
    };
    for (const auto& c : cases) {
        auto result = text(json::value(c.value), c.allow_empty);
        EXPECT_EQ(result.has_value(), c.passes) << c.value.size() << " bytes, allow_empty " << c.allow_empty;
        if (result) {
            EXPECT_EQ(*result, c.value);
        }
    }
    // Blankness decides only whether the text is accepted; outer spaces stay in the result.
    EXPECT_EQ(text(json::value(" kept untrimmed "), false), " kept untrimmed ");
    // With allow_empty true, emptiness cannot be the reason for refusal, so these two lines show
    // that numbers are not converted and null does not count as empty text.
    EXPECT_EQ(text(json::value(5), true), std::unexpected(unreadable));
    EXPECT_EQ(text(json::value(nullptr), true), std::unexpected(unreadable));
}

TEST(SymconValueRules, FiniteKeepsTheNumberAsSent) {
    EXPECT_EQ(outcome(finite(json::parse("12"))), "12");
    // The stored number kind is checked separately, because the written text "12" would not reveal
    // a change from signed to unsigned.
    EXPECT_TRUE(finite(json::parse("12"))->is_int64());
    EXPECT_TRUE(finite(json::parse("1e308"))->is_double());
    // This is 2^64 - 1, too large for a signed integer; the integer rule refuses it, but this rule
    // keeps it.
    EXPECT_TRUE(finite(json::parse("18446744073709551615"))->is_uint64());
    for (const char* refused : {"1e400", "-1e400", "\"1\"", "null", "true", "[]"}) {
        EXPECT_EQ(finite(json::parse(refused)), std::unexpected(unreadable)) << refused;
    }
}

TEST(SymconValueRules, FlagsNeedAllThreeBooleans) {
    // The lambda returns the object by value, so it outlives the parsed document. Its parameter
    // hides the text rule inside the body.
    const auto record = [](const char* text) { return json::parse(text).as_object(); };
    // The unknown key X is ignored, and the three flags come out under their own output names.
    auto read = flags(record(R"({"ObjectIsHidden":true,"ObjectIsDisabled":false,"ObjectIsReadOnly":true,"X":1})"));
    ASSERT_TRUE(read);
    EXPECT_EQ(support::sorted_json(read->to_json()), R"({"disabled":false,"hidden":true,"readOnly":true})");
    EXPECT_FALSE(flags(record(R"({"ObjectIsHidden":true,"ObjectIsDisabled":false})")));
    // 0 is not taken as false, nor is null in the next check; a flag has to be a JSON boolean.
    EXPECT_FALSE(flags(record(R"({"ObjectIsHidden":0,"ObjectIsDisabled":false,"ObjectIsReadOnly":false})")));
    EXPECT_FALSE(flags(record(R"({"ObjectIsHidden":null,"ObjectIsDisabled":false,"ObjectIsReadOnly":false})")));
}

TEST(SymconValueRules, TypedValueByVariableType) {
    // Exactly the longest string value accepted; the row with one more character, 4097, must fail.
    const std::string s4096(4096, 's');
    const struct {
        std::string value;
        std::int64_t type;
        std::string expected;  // the value object, or the failure message
    } cases[] = {
        {"true", 0, R"({"type":"boolean","value":true})"},
        {"1", 0, unreadable},
        {"42", 1, R"({"type":"integer","value":42})"},
        {"42.0", 1, R"({"type":"integer","value":42})"},
        {"9007199254740991", 1, R"({"type":"integer","value":9007199254740991})"},
        {"9007199254740992", 1, unreadable},
        {"-9007199254740992", 1, unreadable},
        {"1.5", 1, unreadable},
        {"7", 2, R"({"type":"float","value":7})"},
        {"1e400", 2, unreadable},
        {"\"" + s4096 + "\"", 3, R"({"type":"string","value":")" + s4096 + "\"}"},
        {"\"" + s4096 + "s\"", 3, unreadable},
        {"\"a\\tb\"", 3, R"({"type":"string","value":"a\tb"})"},  // values are not texts
        {"5", 3, unreadable},
        {"true", 4, unreadable},
        {"true", -1, unreadable},
    };
    // Types 0 to 3 select boolean, integer, float and string; 4 and -1 are refused. Integers stop
    // at 2^53 - 1 in both directions, beyond which neighbouring integers can share one double. A
    // float variable keeps 7 as sent, without turning it into 7.0.
    for (const auto& c : cases) EXPECT_EQ(outcome(typed(json::parse(c.value), c.type)), c.expected) << c.value;
    auto large = typed(json::parse("1e308"), 2);
    ASSERT_TRUE(large);
    // Compared as a JSON value, so the check does not depend on how the writer formats large
    // floats.
    EXPECT_EQ(large->at("value"), json::value(1e308));
}

// A valid answer for a type 0 profile, whose association values are booleans. Each call parses it
// anew, so callers may change what they get.
json::object profile_answer() {
    return json::parse(R"({
        "ProfileName": "~Switch", "ProfileType": 0, "IsReadOnly": false, "Digits": 0,
        "MinValue": 0, "MaxValue": 1, "StepSize": 0, "Prefix": "", "Suffix": " %", "Icon": "Power",
        "Associations": [
            {"Value": false, "Name": "Off", "Icon": "", "Color": -1},
            {"Value": true, "Name": "On", "Icon": "", "Color": 65280}
        ],
        "Extra": "ignored"
    })").as_object();
}

TEST(SymconValueRules, ProfileIsBuiltFromItsAnswer) {
    // Boolean association values come out as 0 and 1, associations keep the order sent, and the
    // unknown key Extra is dropped.
    EXPECT_EQ(outcome(profile(profile_answer(), "~Switch", 0)),
              R"({"associations":[{"color":-1,"icon":"","name":"Off","value":0},)"
              R"({"color":65280,"icon":"","name":"On","value":1}],"digits":0,"icon":"Power","isReadOnly":false,)"
              R"("maxValue":1,"minValue":0,"prefix":"","profileName":"~Switch","profileType":0,"stepSize":0,)"
              R"("suffix":" %"})");
}

TEST(SymconValueRules, ProfileRefusals) {
    const struct {
        const char* name;
        // The lambdas capture nothing, so they convert to this plain function pointer; each one
        // spoils a single aspect of the valid answer.
        void (*change)(json::object&);
        std::string expected;
    } cases[] = {
        {"another name", [](json::object& p) { p["ProfileName"] = "~Switch2"; }, changed},
        {"another type", [](json::object& p) { p["ProfileType"] = 1; }, changed},
        {"type out of range", [](json::object& p) { p["ProfileType"] = 4; }, unreadable},
        {"blank name", [](json::object& p) { p["ProfileName"] = " "; }, unreadable},
        {"257 associations",
         [](json::object& p) { p["Associations"] = json::array(257, p["Associations"].as_array()[0]); }, changed},
        {"associations not an array", [](json::object& p) { p["Associations"] = json::object{}; }, unreadable},
        {"missing suffix", [](json::object& p) { p.erase("Suffix"); }, unreadable},
        {"read-only as number", [](json::object& p) { p["IsReadOnly"] = 0; }, unreadable},
        {"negative digits", [](json::object& p) { p["Digits"] = -1; }, unreadable},
        {"infinite step", [](json::object& p) { p["StepSize"] = json::parse("1e400"); }, unreadable},
        {"association value of another type",
         [](json::object& p) { p["Associations"].as_array()[0].as_object()["Value"] = 0; }, unreadable},
        {"association colour below -1",
         [](json::object& p) { p["Associations"].as_array()[0].as_object()["Color"] = -2; }, unreadable},
        {"association colour above 0xFFFFFF",
         [](json::object& p) { p["Associations"].as_array()[0].as_object()["Color"] = 16777216; }, unreadable},
        {"association without icon",
         [](json::object& p) { p["Associations"].as_array()[0].as_object().erase("Icon"); }, unreadable},
    };
    // A well-formed answer that does not match the requested name or type gives `changed`, as do
    // 257 associations. A blank name or type 4 also differs from the request but gives
    // `unreadable`, so malformed fields take precedence over the comparison.
    for (const auto& c : cases) {
        json::object answer = profile_answer();
        c.change(answer);
        EXPECT_EQ(profile(answer, "~Switch", 0), std::unexpected(c.expected)) << c.name;
    }
    EXPECT_EQ(profile(json::array{}, "~Switch", 0), std::unexpected(unreadable));
}

TEST(SymconValueRules, ProfileAssociationValuesFollowTheProfileType) {
    json::object integer_profile = profile_answer();
    integer_profile["ProfileType"] = 1;
    integer_profile["Associations"] = json::parse(R"([{"Value":2.5,"Name":"","Icon":"","Color":0}])");
    auto built = profile(integer_profile, "~Switch", 1);
    ASSERT_TRUE(built);
    // An integer profile may carry a fractional association value: 2.5 is kept, neither rounded
    // nor refused.
    EXPECT_EQ(built->at("associations").at(0).at("value"), json::value(2.5));

    json::object string_profile = profile_answer();
    string_profile["ProfileType"] = 3;
    // Empty names and icons were accepted in the integer case above, which leaves the
    // 4097-character value as the reason for refusal.
    string_profile["Associations"] = json::array{json::object{
        {"Value", std::string(4097, 'v')}, {"Name", ""}, {"Icon", ""}, {"Color", 0}}};
    EXPECT_EQ(profile(string_profile, "~Switch", 3), std::unexpected(unreadable));
}

TEST(SymconValueRules, SupportedKernelVersions) {
    // The major number is compared as a number: as text, "10.0" would sort before "8.0" and be
    // refused. Two or three parts are accepted.
    for (const char* supported : {"8.0", "8.1.2", "9.0", "10.0", "12.34.56"}) {
        EXPECT_TRUE(is_supported_kernel(supported)) << supported;
    }
    // 7.1, 0.9 and 1.0 are well formed but below 8. The others fail on form: a leading zero, one
    // or four parts, an empty part, or characters other than digits and dots.
    for (const char* refused : {"7.1", "08.0", "8", "8.", ".8", "8.0.1.2", "8.0-beta", "v8.0", "", "8..1", "0.9",
                                "1.0", "8.x"}) {
        EXPECT_FALSE(is_supported_kernel(refused)) << refused;
    }
}

}  // namespace
}  // namespace orvessa::symcon
