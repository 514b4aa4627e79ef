/*
 * Checks two functions that need no device: `package_from_entry`, which merges a listing entry
 * with dumpsys metadata into a classified package, and `package_sort_key`, which orders such
 * packages. A parameterised table covers the classification rules, with `none`, `updated` and
 * `factory` as its usual metadata. The later tests reuse some of these and build their packages
 * through the same function, so the sort test also depends on the classification.
 */
#include "package_manager/package_classification.hpp"

#include <algorithm>

#include <gtest/gtest.h>


namespace orvessa::package_manager {
namespace {

using contracts::BridgePackage;
using contracts::BridgePackageCategory;

// The entry and the metadata are the input and the remaining fields are expected values. The
// update flag and the recommended action have no field, since the test derives them from
// `metadata` and `actionable`.
struct ClassCase {
    // Becomes part of the test's name through the generator at the end of the suite, so it has to
    // be unique and use letters, digits and underscores.
    const char* name;
    PackageListEntry entry;
    PackageMetadata metadata;
    BridgePackageCategory category;
    std::string label;
    bool system;
    bool candidate;
    bool actionable;
};

// GoogleTest finds this through the namespace of `ClassCase` and prints the row's name; without it
// a failure would show the raw bytes of the struct.
void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

// The instantiated suite is called Packages/Classification, so the plain TEST below can use the
// name Classification without mixing fixtures in one suite.
class Classification : public ::testing::TestWithParam<ClassCase> {};

TEST_P(Classification, SetsCategoryLabelAndAction) {
    const auto& c = GetParam();
    const auto package = package_from_entry(c.entry, c.metadata);
    EXPECT_EQ(package.package_name, c.entry.package_name);
    EXPECT_EQ(package.source_dir, c.entry.source_dir);
    EXPECT_EQ(package.category, c.category);
    EXPECT_EQ(package.label, c.label);
    EXPECT_EQ(package.system, c.system);
    EXPECT_EQ(package.updated_system_app, c.metadata.updated_system_app);
    EXPECT_EQ(package.quillora_candidate, c.candidate);
    EXPECT_EQ(package.actionable, c.actionable);
    // A recommended action is present exactly when the package is actionable.
    EXPECT_EQ(package.recommended_action,
              c.actionable ? std::optional<std::string>("restore-factory") : std::nullopt);
}

// No version, no system flag and no update flag, as for a package whose metadata was not read.
const PackageMetadata none{};
// The fields are version name, version code, system flag and update flag, in that order.
const PackageMetadata updated{"2.0", "200", true, true};
const PackageMetadata factory{"1.0", "100", true, false};

// The launcher changes category with its update, while its label stays the same. An update on
// another app of the family does not make that app actionable. A path under /apex/ is enough to
// make a package a system one, and so is the metadata flag alone, but "/systemx/app.apk" merely
// shares the letters of "/system" and stays an installed app.
INSTANTIATE_TEST_SUITE_P(
    Packages, Classification,
    ::testing::Values(
        ClassCase{"launcher_with_update", {"/data/app/r/base.apk", "com.orvessa.remote", "200"},
                  updated, BridgePackageCategory::quillora_system_app, "Quillora system app",
                  true, true, true},
        ClassCase{"launcher_without_update", {"/system/app/R/R.apk", "com.orvessa.remote", "100"},
                  factory, BridgePackageCategory::quillora_app, "Quillora system app", true, true,
                  false},
        ClassCase{"other_quillora_app_even_updated", {"/system/app/E.apk", "com.orvessa.extra", {}},
                  updated, BridgePackageCategory::quillora_app, "Quillora app", true, true, false},
        ClassCase{"candidate_in_any_letter_case", {"/data/app/t.apk", "com.example.QUILLORA.tool",
                  {}}, none, BridgePackageCategory::quillora_app, "Quillora app", false, true,
                  false},
        ClassCase{"apex_without_metadata", {"/apex/com.android.tz/tz.apk", "com.android.tz", {}},
                  none, BridgePackageCategory::system_app, "System app", true, false, false},
        ClassCase{"system_by_metadata_only", {"/data/app/s.apk", "com.vendor.svc", {}},
                  PackageMetadata{std::nullopt, std::nullopt, true, false},
                  BridgePackageCategory::system_app, "System app", true, false, false},
        ClassCase{"path_prefix_needs_the_slash", {"/systemx/app.apk", "org.user.app", {}}, none,
                  BridgePackageCategory::installed_app, "Installed app", false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The code from the metadata wins, "200" over "7", and the listing's code fills in when there is
// none. The version name has no such fallback.
TEST(Classification, VersionCodeFromMetadataElseFromTheList) {
    const PackageListEntry entry{"/data/app/a.apk", "org.a", "7"};
    EXPECT_EQ(package_from_entry(entry, none).version_code, "7");
    EXPECT_EQ(package_from_entry(entry, none).version_name, std::nullopt);
    EXPECT_EQ(package_from_entry(entry, updated).version_code, "200");
    EXPECT_EQ(package_from_entry(entry, updated).version_name, "2.0");
}

// The launcher comes first although its path is a system one, and "android" comes last although it
// sorts before the other lower-case names. The group therefore counts before the name.
TEST(PackageSortKey, LauncherThenQuilloraThenUserThenSystem) {
    // The helper takes the name first, while the entry it fills starts with the path.
    const auto make = [](std::string name, std::string dir) {
        return package_from_entry({std::move(dir), std::move(name), std::nullopt}, none);
    };
    std::vector<BridgePackage> packages{
        make("android", "/system/framework/framework-res.apk"),
        make("org.user.app", "/data/app/u.apk"),
        make("org.user", "/data/app/v.apk"),
        make("com.orvessa.extra", "/data/app/e.apk"),
        make("com.orvessa.remote", "/system/app/R/R.apk"),
        make("Zeta.upper", "/data/app/z.apk"),
    };
    // The function compares two packages and returns an ordering, so testing it against 0 gives
    // the less-than that the sort needs.
    std::ranges::stable_sort(packages,
                             [](const auto& a, const auto& b) { return package_sort_key(a, b) < 0; });
    std::vector<std::string> names;
    for (const auto& p : packages) names.push_back(p.package_name);
    // Byte order puts upper-case letters first, and a prefix before its extensions.
    EXPECT_EQ(names, (std::vector<std::string>{"com.orvessa.remote", "com.orvessa.extra",
                                               "Zeta.upper", "org.user", "org.user.app",
                                               "android"}));
    // A package compared with itself is equal, which a sort requires of its ordering.
    EXPECT_EQ(package_sort_key(packages[0], packages[0]), std::strong_ordering::equal);
}

}  // namespace
}  // namespace orvessa::package_manager
