/*
 * Writes a manifest into a temporary root, resolves the adb path from it and compares the result
 * with either the joined path or an error text. The parameterised suite runs one manifest per
 * case, and the two plain tests cover repeated calls and a differently spelled tools directory.
 * Every test makes its own root and writes the manifest before resolving, so no case sees
 * another's file.
 */
#include "adb_runtime/adb_path.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "fixtures/temporary_directory.hpp"

namespace orvessa::adb_runtime {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view not_relative =
    "Pinned adb path must be relative to bridge/platform-tools";
constexpr std::string_view invalid_json = "Invalid Platform-Tools manifest JSON: ";

class PinnedRoot {
public:
    AdbRuntime runtime() const { return AdbRuntime::at(root_.path()); }
    void write_manifest(std::string_view text) const {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the resolver opens it. Truncation lets a second call replace the earlier
        // manifest completely, and binary mode keeps bytes such as \xFF as given.
        std::ofstream(root_ / "manifest.json", std::ios::binary | std::ios::trunc) << text;
    }

private:
    orvessa::testing::TemporaryDirectory root_;
};

struct ManifestCase {
    const char* name;
    std::string manifest;
    const char* resolved;      // relative to the root on success, else null
    std::string_view message;  // the whole message, or its beginning when `prefix_only`
    bool prefix_only = false;
};

// GoogleTest finds this overload through the namespace of the type and prints the case name in
// place of the object's raw bytes.
void PrintTo(const ManifestCase& c, std::ostream* os) { *os << c.name; }

class ResolveAdbPath : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ResolveAdbPath, FollowsTheManifestRules) {
    const auto& c = GetParam();
    PinnedRoot root;
    root.write_manifest(c.manifest);
    const auto path = resolve_adb_path(root.runtime());
    if (c.resolved != nullptr) {
        // An ASSERT is needed here, because dereferencing an expected that holds an error is
        // undefined.
        ASSERT_TRUE(path.has_value()) << path.error();
        // Path equality compares elements without normalising them, so "./platform-tools/adb" must
        // come back with its leading dot.
        EXPECT_EQ(*path, root.runtime().platform_tools_dir / c.resolved);
    } else if (c.prefix_only) {
        ASSERT_FALSE(path.has_value());
        EXPECT_TRUE(path.error().starts_with(c.message)) << path.error();
        // A bare prefix would satisfy starts_with, so the length check demands some detail after
        // it.
        EXPECT_GT(path.error().size(), c.message.size()) << "the reader's description is missing";
    } else {
        ASSERT_FALSE(path.has_value());
        EXPECT_EQ(path.error(), c.message);
    }
}

// White space may follow the object, but " x" or a second "{}" makes the manifest invalid. A ".."
// element is refused wherever it stands, even in "platform-tools/../adb", which would still end
// below the root. Case names become part of the test names, so they must be unique and use
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Manifests, ResolveAdbPath,
    ::testing::Values(
        ManifestCase{
            "plain", R"({"adbRelativePath":"platform-tools/adb"})", "platform-tools/adb", {}},
        ManifestCase{"current_directory_first",
                     R"({"adbRelativePath":"./platform-tools/adb"})",
                     "./platform-tools/adb",
                     {}},
        ManifestCase{"extra_members",
                     R"({"version":"35.0.2","adbRelativePath":"p/adb","n":[1]})",
                     "p/adb",
                     {}},
        ManifestCase{
            "white_space_after_object", "{\"adbRelativePath\":\"p/adb\"}\n\t \n", "p/adb", {}},
        ManifestCase{"parent_first", R"({"adbRelativePath":"../adb"})", nullptr, not_relative},
        ManifestCase{"parent_inside", R"({"adbRelativePath":"platform-tools/../adb"})", nullptr,
                     not_relative},
        ManifestCase{"parent_last", R"({"adbRelativePath":"platform-tools/.."})", nullptr,
                     not_relative},
        ManifestCase{"absolute", R"({"adbRelativePath":"/usr/bin/adb"})", nullptr, not_relative},
        ManifestCase{"member_missing", R"({"adb":"platform-tools/adb"})", nullptr, invalid_json,
                     true},
        ManifestCase{"member_not_text", R"({"adbRelativePath":7})", nullptr, invalid_json, true},
        ManifestCase{"not_an_object", R"(["platform-tools/adb"])", nullptr, invalid_json, true},
        ManifestCase{"characters_after_object", R"({"adbRelativePath":"p/adb"} x)", nullptr,
                     invalid_json, true},
        ManifestCase{"second_object", R"({"adbRelativePath":"p/adb"}{})", nullptr, invalid_json,
                     true},
        ManifestCase{"not_json", "adbRelativePath=p/adb", nullptr, invalid_json, true},
        ManifestCase{"not_utf8", "{\"adbRelativePath\":\"p/\xFF\"}", nullptr,
                     "Failed to read Platform-Tools manifest: ", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResolveAdbPath, ReadsTheManifestAfreshOnEveryCall) {
    PinnedRoot root;
    root.write_manifest(R"({"adbRelativePath":"one/adb"})");
    EXPECT_EQ(resolve_adb_path(root.runtime()), root.runtime().platform_tools_dir / "one/adb");
    root.write_manifest(R"({"adbRelativePath":"two/adb"})");
    EXPECT_EQ(resolve_adb_path(root.runtime()), root.runtime().platform_tools_dir / "two/adb");
    // With the file gone a remembered "two/adb" would still compare equal to a path, so expecting
    // the error proves that the manifest is opened again.
    fs::remove(root.runtime().manifest_path);
    EXPECT_EQ(resolve_adb_path(root.runtime()),
              std::unexpected("Failed to read Platform-Tools manifest: No such file or directory"));
}

TEST(ResolveAdbPath, RootWrittenWithTrailingSeparatorStillHoldsThePath) {
    PinnedRoot root;
    root.write_manifest(R"({"adbRelativePath":"platform-tools/adb"})");
    const auto runtime = root.runtime();
    // Appending an empty path adds a trailing separator: "root" becomes "root/". Joining must not
    // double it or change the result.
    const auto spelled = AdbRuntime{runtime.platform_tools_dir / "", runtime.manifest_path};
    const auto path = resolve_adb_path(spelled);
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, runtime.platform_tools_dir / "platform-tools/adb");
}

}  // namespace
}  // namespace orvessa::adb_runtime
