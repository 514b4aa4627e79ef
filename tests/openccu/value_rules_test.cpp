/*
 * Pins how JSON values from a central turn into catalog data: scalars into text, names into
 * bounded labels, descriptions into flat objects and lists into bounded arrays. Each rule is
 * called directly on a parsed or built value, so no central or connection is involved. Values
 * without a usable form give an empty optional or a fixed message.
 */
#include "openccu/value_rules.hpp"

#include "openccu/messages.hpp"
#include "support/json_writer.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

namespace orvessa::openccu {
namespace {

namespace json = boost::json;

// Numbers keep their kind: 1.0 stays "1.0" rather than "1", and the largest unsigned 64-bit value
// must not pass through a signed or floating type, which would change its digits.
TEST(OpenccuValueRules, TextOfScalars) {
    const struct {
        const char* value;
        std::optional<std::string> text;
    } cases[] = {
        {R"("Küche")", "Küche"}, {"12", "12"},     {"-3", "-3"},          {"1.5", "1.5"},
        {"1.0", "1.0"},          {"true", "true"}, {"false", "false"},    {"18446744073709551615", "18446744073709551615"},
        {"null", std::nullopt},  {"[]", std::nullopt}, {"{}", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(text(json::parse(c.value)), c.text) << c.value;
}

TEST(OpenccuValueRules, LabelIsCutAtACharacterBoundary) {
    EXPECT_EQ(label(json::value(std::string(300, 'n'))), std::string(256, 'n'));
    EXPECT_EQ(label(json::value(std::string(256, 'n'))), std::string(256, 'n'));
    // 255 ASCII bytes and a two-byte character: the character would end at byte 257.
    EXPECT_EQ(label(json::value(std::string(255, 'n') + "\xC3\xA4")), std::string(255, 'n'));
    // 254 bytes and the two-byte character end exactly at 256.
    EXPECT_EQ(label(json::value(std::string(254, 'n') + "\xC3\xA4" + "x")), std::string(254, 'n') + "\xC3\xA4");
    // The four-byte character would end at byte 259, so it is dropped whole although one byte was
    // still free.
    EXPECT_EQ(label(json::value(std::string(255, 'n') + "\xF0\x9F\x98\x80")), std::string(255, 'n'));
    EXPECT_EQ(label(json::value("")), std::nullopt);
    // The explicit length 5 keeps the NUL in the string; without it the constructor would stop at
    // "Lamp", a valid label.
    EXPECT_EQ(label(json::value(std::string("Lamp\0", 5))), std::nullopt);
    EXPECT_EQ(label(json::value(nullptr)), std::nullopt);
    EXPECT_EQ(label(json::value(42)), "42");
}

TEST(OpenccuValueRules, DescriptionKeepsTextsAndArraysOfTexts) {
    // One element without a text (null, array or object) drops its whole array, while an empty
    // array stays. LONG keeps its 300 bytes: the label limit does not apply here.
    auto described = description(json::parse(R"({
        "TYPE": "HmIP-BSM", "ADDRESS": "000A1", "VERSION": 3, "FLAGS": 1.5, "ROAMING": false,
        "PARAMSETS": ["MASTER", "VALUES"], "MIXED": ["a", 1], "WITH_NULL": ["a", null],
        "NESTED": ["a", ["b"]], "WITH_OBJECT": [{"x": 1}], "EMPTY": [], "NOTHING": null, "OBJ": {"a": "b"},
        "LONG": ")" + std::string(300, 'l') + R"("
    })"));
    ASSERT_TRUE(described);
    EXPECT_EQ(support::sorted_json(*described),
              R"({"ADDRESS":"000A1","EMPTY":[],"FLAGS":"1.5","LONG":")" + std::string(300, 'l') +
                  R"(","MIXED":["a","1"],"PARAMSETS":["MASTER","VALUES"],"ROAMING":"false","TYPE":"HmIP-BSM",)"
                  R"("VERSION":"3"})");
    for (const char* not_object : {"[]", "\"x\"", "null", "1"}) {
        EXPECT_EQ(description(json::parse(not_object)), std::unexpected(std::string(messages::invalid_description)));
    }
}

// The limit is inclusive: three rows pass at 3 and fail at 2, with no shortening to fit.
TEST(OpenccuValueRules, RowsAreAnArrayWithinTheLimit) {
    EXPECT_EQ(rows(json::parse("[1,2,3]"), 3), json::parse("[1,2,3]").as_array());
    const std::unexpected<std::string> invalid{std::string(messages::invalid_catalog)};
    EXPECT_EQ(rows(json::parse("[1,2,3]"), 2), invalid);
    EXPECT_EQ(rows(json::parse("{}"), 10), invalid);
    EXPECT_EQ(rows(json::parse("null"), 10), invalid);
}

}  // namespace
}  // namespace orvessa::openccu
