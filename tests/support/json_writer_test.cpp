#include "support/json_writer.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace orvessa::support {
namespace {

TEST(JsonWriter, CompactKeepsInsertionOrderWithoutWhiteSpace) {
    const boost::json::value doc = boost::json::object{
        {"z", 1}, {"a", boost::json::array{true, nullptr, "x"}}, {"m", boost::json::object{{"b", 2}, {"a", -3}}}};
    EXPECT_EQ(compact_json(doc), R"({"z":1,"a":[true,null,"x"],"m":{"b":2,"a":-3}})");
}

TEST(JsonWriter, SortedOrdersEveryObjectAtAnyDepthByKeyBytes) {
    // Objects inside arrays inside objects are sorted too; array order is kept.
    const auto doc = boost::json::parse(
        R"({"b":{"y":1,"x":[{"d":1,"c":2},3,{"f":{"h":0,"g":0}}]},"a":null,"B":"v","ab":[],"\u00e9":1,"~":2})");
    // Byte order: "B" (0x42) < "a" < "ab" < "b" < "~" (0x7E) < "é" (0xC3 0xA9).
    EXPECT_EQ(sorted_json(doc),
              R"({"B":"v","a":null,"ab":[],"b":{"x":[{"c":2,"d":1},3,{"f":{"g":0,"h":0}}],"y":1},"~":2,)"
              "\"\xC3\xA9\":1}");
    EXPECT_EQ(sorted_json(boost::json::parse("[]")), "[]");
    EXPECT_EQ(sorted_json(boost::json::parse("{}")), "{}");
}

// Both writers escape strings (values and keys) the same way: quote, backslash and the
// control characters; "/", DEL and UTF-8 pass through unchanged.
TEST(JsonWriter, EscapesQuotesControlCharactersAndPassesUtf8) {
    const std::string text = std::string("q\"b\\s/\b\f\n\r\t") + '\0' + "\x01\x1F\x7F" + "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    const std::string escaped =
        R"("q\"b\\s/\b\f\n\r\t\u0000\u0001\u001f)" "\x7F" "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"";
    const boost::json::value doc = boost::json::object{{text, text}};
    EXPECT_EQ(compact_json(doc), "{" + escaped + ":" + escaped + "}");
    EXPECT_EQ(sorted_json(doc), "{" + escaped + ":" + escaped + "}");
}

}  // namespace
}  // namespace orvessa::support

namespace orvessa::support {
namespace {

TEST(SortedJson, DoublesAreWrittenAsShortPlainNumbers) {
    const std::pair<double, const char*> cases[] = {
        {21.5, "21.5"},       {-21.5, "-21.5"},     {1.0, "1.0"},        {0.0, "0.0"},
        {100000.0, "100000.0"}, {0.1, "0.1"},       {0.001, "0.001"},    {1e-5, "0.00001"},
        {1.5e-7, "1.5e-7"},   {1e16, "1e16"},       {1e15, "1000000000000000.0"},
        {123456.789, "123456.789"}, {1.7976931348623157e308, "1.7976931348623157e308"},
        {5e-324, "5e-324"},   {0.30000000000000004, "0.30000000000000004"},
    };
    for (const auto& [number, text] : cases) {
        EXPECT_EQ(sorted_json(boost::json::value(number)), text) << text;
        // What is written reads back as the same number.
        EXPECT_EQ(boost::json::parse(sorted_json(boost::json::value(number))).as_double(), number) << text;
    }
    EXPECT_EQ(sorted_json(boost::json::parse(R"({"b":[2.5,1],"a":-0.5})")), R"({"a":-0.5,"b":[2.5,1]})");
}

}  // namespace
}  // namespace orvessa::support

namespace orvessa::support {
namespace {

// The length is that of the sorted text, not of Boost.JSON's own (which writes 21.5 as
// "2.15E1"): doubles, escapes, strings longer than one serialiser piece, nesting.
TEST(SortedJsonLength, IsTheLengthOfTheSortedText) {
    const std::string long_text(1500, 'x');
    const boost::json::value cases[] = {
        boost::json::parse(R"({"b":[21.5,-0.001,1e300,3,true,null],"a":{"z":"q\"\\\n\u0001","y":[]}})"),
        boost::json::value(std::numeric_limits<double>::infinity()),
        boost::json::object{{long_text + "\t", long_text}, {"\xC3\xA9", boost::json::array{long_text, 1.5}}},
        boost::json::parse("[]"),
        boost::json::parse(R"({"":{}})"),
        boost::json::value(18446744073709551615ull),
    };
    for (const auto& value : cases) EXPECT_EQ(sorted_json_length(value), sorted_json(value).size()) << value;
}

}  // namespace
}  // namespace orvessa::support
