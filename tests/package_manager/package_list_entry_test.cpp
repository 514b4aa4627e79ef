/*
 * Checks how package listing text becomes entries, first line by line through a table of cases,
 * then as one whole output. A line yields a path, a package name and an optional version code, or
 * no entry at all. The table runs through one parameterised test that compares the complete
 * optional, so a wrong refusal fails just as a wrong field does.
 */
#include "package_manager/package_list_entry.hpp"

#include <gtest/gtest.h>

namespace orvessa::package_manager {
namespace {

struct LineCase {
    // Becomes part of the test name through the lambda below, so it must be unique and made of
    // letters, digits and underscores.
    const char* name;
    std::string line;
    std::optional<PackageListEntry> entry;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class PackageListLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(PackageListLine, Parses) {
    EXPECT_EQ(parse_package_list_line(GetParam().line), GetParam().entry);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PackageListLine,
    ::testing::Values(
        LineCase{"equals_signs_in_the_path",
                 "package:/data/app/x==/com.orvessa.remote-y==/base.apk=com.orvessa.remote "
                 "versionCode:42",
                 PackageListEntry{"/data/app/x==/com.orvessa.remote-y==/base.apk",
                                  "com.orvessa.remote", "42"}},
        LineCase{"without_version_code", "package:/system/app/Foo/Foo.apk=com.foo",
                 PackageListEntry{"/system/app/Foo/Foo.apk", "com.foo", std::nullopt}},
        LineCase{"empty_version_code", "package:/a.apk=com.foo versionCode:",
                 PackageListEntry{"/a.apk", "com.foo", ""}},
        LineCase{"last_version_marker_wins", "package:/a versionCode:1/b.apk=com.foo versionCode:7",
                 PackageListEntry{"/a versionCode:1/b.apk", "com.foo", "7"}},
        LineCase{"no_equals_sign", "package:/data/app/base.apk versionCode:3", std::nullopt},
        LineCase{"not_a_package_line", "WARNING: linker: something", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PackageList, KeepsOutputOrderAndSkipsOtherLines) {
    // Three of these six lines give entries. The first is indented and ends in a carriage return,
    // yet its code must be 2 without that return.
    const std::string output =
        "  package:/data/app/b.apk=org.b versionCode:2\r\n"
        "garbage\n"
        "\n"
        "package:/system/app/a.apk=org.a\n"
        "package:noequals\n"
        "package:/c.apk=org.c versionCode:9";  // no final line end
    const std::vector<PackageListEntry> expected{
        {"/data/app/b.apk", "org.b", "2"},
        {"/system/app/a.apk", "org.a", std::nullopt},
        {"/c.apk", "org.c", "9"},
    };
    EXPECT_EQ(parse_package_list(output), expected);
    EXPECT_TRUE(parse_package_list("").empty());
}

}  // namespace
}  // namespace orvessa::package_manager
