#include "support/pruned_json.hpp"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace orvessa::support {
namespace {

namespace json = boost::json;

// What a shape keeps of an already parsed value, member by member.
json::value pruned(const json::value& value, const JsonShape* shape) {
    if (!shape) return value;
    if (const auto* array = value.if_array()) {
        json::array kept;
        for (const auto& element : *array) kept.push_back(pruned(element, shape));
        return kept;
    }
    const auto* object = value.if_object();
    if (!object) return value;
    json::object kept;
    for (const auto& [key, member] : *object) {
        const auto found = std::ranges::find(shape->members, std::string_view(key), &KeptMember::name);
        if (found != shape->members.end()) kept.emplace(key, pruned(member, found->shape));
    }
    return kept;
}

// {"rows": [{"id", "tags" whole, "inner": {"name"}}], "version"}
constexpr KeptMember inner_members[] = {{"name"}};
constexpr JsonShape inner_shape{inner_members};
constexpr KeptMember row_members[] = {{"id"}, {"tags"}, {"inner", &inner_shape}};
constexpr JsonShape row_shape{row_members};
constexpr KeptMember root_members[] = {{"rows", &row_shape}, {"version"}};
constexpr JsonShape root_shape{root_members};

// A text with escapes that is longer than the parser's buffer, so that it is handed over in parts.
std::string long_text(char letter) {
    std::string text;
    for (int i = 0; i < 1500; ++i) text += std::string(1, letter) + "\\u00e9";
    return text;
}

TEST(PrunedJson, KeepsWhatTheShapeNamesAndAgreesWithTheFullParse) {
    const std::string long_key = long_text('k');
    const std::string long_value = long_text('v');
    const std::string texts[] = {
        R"({"version":"1.1","other":{"a":[1,2,{"b":null}]},"rows":[{"id":1,"name":"x","tags":["a",{"deep":1}]}]})",
        // The last of repeated members wins, kept or not, whatever it holds.
        R"({"rows":[{"id":1,"id":2,"skip":1,"skip":{"x":1}}],"rows":[{"id":3,"inner":{"name":"a","z":0}}]})",
        R"({"rows":[{"inner":{"name":"first","other":1},"inner":"second"},{"inner":7,"inner":{"name":"n","y":2}}]})",
        // Arrays pass a shape on to their elements at any depth; scalars among them are kept.
        R"({"rows":[[{"id":1,"x":2}],[[{"id":[{"x":1}],"y":3}]],1,"s",null,true,-2.5,18446744073709551615]})",
        // A number beyond 64 bits becomes a double, as in the full parse.
        R"({"rows":[{"id":123456789012345678901234567890,"x":-0.0}],"version":1e400})",
        // Keys and strings in parts (escapes, longer than the parser's buffer), kept and left out.
        R"({"rows":[{")" + long_key + R"(":")" + long_value + R"(","id":")" + long_value + R"(",)" +
            R"("inner":{"na\u006de":")" + long_value + R"("},"tags":{")" + long_key + R"(":1}}],)" +
            R"("versio\u006e":")" + long_value + R"("})",
        R"(  {"rows":[],"version":{}}  )",
        R"({"rows":{"id":{"id":1,"x":2},"x":[]}})",
        R"("just a string")",
        R"([{"rows":1,"x":2},{"version":[{"x":1}]}])",
        R"({})",
        R"([])",
    };
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        json::error_code ec;
        const json::value full = json::parse(texts[i], ec);
        ASSERT_FALSE(ec) << "text " << i;
        const json::value kept = parse_pruned(texts[i], root_shape, ec);
        ASSERT_FALSE(ec) << "text " << i;
        // Not printed on failure: some of them are long.
        EXPECT_TRUE(kept == pruned(full, &root_shape)) << "text " << i;
    }
    json::error_code ec;
    // A kept name that arrives in parts.
    const std::string long_name = json::parse('"' + long_key + '"').as_string().c_str();
    const KeptMember long_members[] = {{long_name}};
    EXPECT_EQ(parse_pruned(R"({"x":1,")" + long_key + R"(":2})", JsonShape{long_members}, ec),
              (json::object{{long_name, 2}}));
    EXPECT_EQ(json::serialize(parse_pruned(texts[1], root_shape, ec)), R"({"rows":[{"id":3,"inner":{"name":"a"}}]})");
    EXPECT_EQ(json::serialize(parse_pruned(texts[2], root_shape, ec)),
              R"({"rows":[{"inner":"second"},{"inner":{"name":"n"}}]})");
}

TEST(PrunedJson, RefusesWhatTheFullParseRefusesAlsoInsideLeftOutMembers) {
    const std::string deep = std::string(33, '[') + std::string(33, ']');
    const std::string texts[] = {
        "",
        "   ",
        R"({"rows":[)",
        R"({"rows":[]} x)",
        R"({"rows":[]}{})",
        R"({"other":[1,]})",
        R"({"other":{"a"}})",
        R"({"other":"\x"})",
        "{\"other\":\"\xC3\"}",  // not UTF-8
        "{\"other\":\"a\x01\"}",  // a control character in a string
        R"({"other":)" + deep + "}",
        R"({"rows":[{"id":)" + deep + "}]}",
        R"({"other":01})",
        R"({"other":tru})",
        R"({"other":NaN})",
        R"({"other":1} // comment)",
    };
    for (const std::string& text : texts) {
        json::error_code full_ec;
        const json::value full = json::parse(text, full_ec);
        json::error_code ec;
        const json::value kept = parse_pruned(text, root_shape, ec);
        EXPECT_TRUE(full_ec) << text;
        EXPECT_EQ(ec, full_ec) << text;
        EXPECT_TRUE(kept.is_null()) << text;
    }
    // 32 levels are within the default limit, in a left-out member too.
    json::error_code ec;
    const std::string deepest = std::string(31, '[') + std::string(31, ']');
    EXPECT_EQ(parse_pruned(R"({"other":)" + deepest + R"(,"version":1})", root_shape, ec), json::parse(R"({"version":1})"));
    EXPECT_FALSE(ec);
}

TEST(PrunedJson, FollowsTheParseOptionsAndBuildsInTheGivenResource) {
    json::parse_options options;
    options.max_depth = 3;
    options.allow_comments = true;
    options.allow_trailing_commas = true;
    const std::string texts[] = {
        R"({"other":[[1]]})",                      // 4 levels: too deep
        R"({"rows":[{"id":1,},],/* c */"x":[1,]})",  // comments and trailing commas allowed
    };
    for (const std::string& text : texts) {
        json::error_code full_ec;
        const json::value full = json::parse(text, full_ec, {}, options);
        json::error_code ec;
        const json::value kept = parse_pruned(text, root_shape, ec, {}, options);
        EXPECT_EQ(ec, full_ec) << text;
        EXPECT_EQ(kept, pruned(full, &root_shape)) << text;
    }

    json::monotonic_resource resource;
    json::error_code ec;
    const json::value kept = parse_pruned(R"({"rows":[{"id":"a long text, not stored in place"}]})", root_shape, ec,
                                          &resource);
    ASSERT_FALSE(ec);
    EXPECT_EQ(kept.storage().get(), &resource);
    EXPECT_EQ(kept.at("rows").at(0).at("id").storage().get(), &resource);
}

}  // namespace
}  // namespace orvessa::support
