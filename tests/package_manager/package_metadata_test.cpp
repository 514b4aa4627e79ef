/*
 * Checks how a version name, a version code and two flags are read from dumpsys text. A table
 * feeds text straight to the parser, and a final test goes through a fake adb to cover the
 * command's arguments and the error path too. A key counts at the start of a line, after its
 * indent. The last version line wins, whereas a flag that is on stays on.
 */
#include "package_manager/package_metadata.hpp"

#include <gtest/gtest.h>

#include "fixtures/fake_adb.hpp"
#include "fixtures/run_to_end.hpp"

namespace orvessa::package_manager {
namespace {

using orvessa::testing::run_to_end;

struct MetadataCase {
    const char* name;
    std::string output;
    // The initialisers below give version name, version code and then the two flags. An absent
    // version is nullopt, which differs from an empty one.
    PackageMetadata metadata;
};

void PrintTo(const MetadataCase& c, std::ostream* os) { *os << c.name; }

class DumpsysOutput : public ::testing::TestWithParam<MetadataCase> {};

TEST_P(DumpsysOutput, Parses) {
    EXPECT_EQ(parse_package_metadata(GetParam().output), GetParam().metadata);
}

// The text with the form feed needs its explicit length of 45, because a plain literal would end
// at the first NUL byte. Its code runs up to the form feed: the digit 5, the byte 01 and six NULs,
// 8 bytes in all. The two versions treat a blank value differently: a later blank versionCode
// clears the earlier 5, while an empty versionName is kept as an empty string.
INSTANTIATE_TEST_SUITE_P(
    Outputs, DumpsysOutput,
    ::testing::Values(
        MetadataCase{"last_version_name_wins",
                     "Packages:\n  Package [com.orvessa.remote]:\n    versionName=1.0.0\n"
                     "  Hidden system packages:\n    versionName= 2.1.0 \r\n",
                     {"2.1.0", std::nullopt, false, false}},
        MetadataCase{"version_code_first_word", "    versionCode=123 minSdk=24 targetSdk=33\n",
                     {std::nullopt, "123", false, false}},
        // Any white space ends the word, not only blanks and tabs; the last of these is a fuzz
        // input that once left a form feed at the end of the version code.
        MetadataCase{"version_code_ends_at_a_carriage_return", "versionCode=12\r minSdk=24\n",
                     {std::nullopt, "12", false, false}},
        MetadataCase{"version_code_ends_at_a_no_break_space", "    versionCode=300\u00a0minSdk=28\f\n",
                     {std::nullopt, "300", false, false}},
        MetadataCase{"version_code_before_a_form_feed",
                     std::string("versionCode=5\x01\0\0\0\0\0\0\x0c minSdk=1Yversi=[ SYSTE\n", 45),
                     {std::nullopt, std::string("5\x01\0\0\0\0\0\0", 8), false, false}},
        MetadataCase{"blank_last_version_code_leaves_it_absent",
                     "versionCode=5 minSdk=1\nversionCode=   \n", {std::nullopt, std::nullopt,
                                                                   false, false}},
        MetadataCase{"empty_version_name_is_present", "versionName=\n", {"", std::nullopt, false,
                                                                         false}},
        MetadataCase{"both_flags", "    pkgFlags=[ SYSTEM HAS_CODE UPDATED_SYSTEM_APP ]\n",
                     {std::nullopt, std::nullopt, true, true}},
        MetadataCase{"no_flags", "    flags=[ HAS_CODE ALLOW_CLEAR_USER_DATA ]\n",
                     {std::nullopt, std::nullopt, false, false}},
        MetadataCase{"flags_only_turn_on",
                     "flags=[ SYSTEM UPDATED_SYSTEM_APP ]\npkgFlags=[ HAS_CODE ]\n",
                     {std::nullopt, std::nullopt, true, true}},
        MetadataCase{"keys_elsewhere_in_a_line_are_ignored",
                     "  User 0: versionName=9 flags=[ SYSTEM ]\nprivateFlags=[ SYSTEM ]\n",
                     {std::nullopt, std::nullopt, false, false}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PackageMetadataRead, RunsDumpsysAndReportsItsFailure) {
    orvessa::testing::FakeAdb adb;
    // The answer belongs to this argument list, so the serial has to follow -s and the package
    // name has to come last.
    adb.answer({"-s", "SER1", "shell", "dumpsys", "package", "com.foo"},
               "versionName=3.2\nversionCode=32 minSdk=21\n");
    // The failure text is padded with blanks and a line end, which must be gone from the message
    // expected below.
    adb.answer({"-s", "SER1", "shell", "dumpsys", "package", "com.gone"}, "",
               "  Unable to find package: com.gone \n", 1);

    // The code is 32 without the minSdk word after it, and both flags are off because the output
    // has no flags line.
    EXPECT_EQ(run_to_end(package_metadata(adb.runtime(), "SER1", "com.foo")),
              (PackageMetadata{"3.2", "32", false, false}));
    EXPECT_EQ(run_to_end(package_metadata(adb.runtime(), "SER1", "com.gone")),
              std::unexpected(std::string("Failed to read package metadata from selected VQ72: "
                                          "Unable to find package: com.gone")));
}

}  // namespace
}  // namespace orvessa::package_manager
