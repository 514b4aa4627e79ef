/*
 * Lays out a temporary tree per case, asks for the default runtime of an executable path inside it
 * and checks which platform-tools directory is chosen. A candidate qualifies when it holds both a
 * manifest and a platform-tools subdirectory; if none does, the fallback directory is expected. A
 * separate test covers executable paths that give no directory to search from.
 */
#include "adb_runtime/adb_runtime.hpp"

#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/temporary_directory.hpp"

namespace orvessa::adb_runtime {
namespace {

namespace fs = std::filesystem;

struct LocateCase {
    const char* name;
    const char* executable;                        // relative to a fresh tree
    std::vector<const char*> complete_roots;       // manifest.json and platform-tools/
    std::vector<const char*> manifest_only_roots;  // manifest.json only
    const char* expected_root;                     // relative to the tree; null: the fallback
};

void PrintTo(const LocateCase& c, std::ostream* os) { *os << c.name; }

class RepoDefault : public ::testing::TestWithParam<LocateCase> {};

TEST_P(RepoDefault, PicksTheFirstQualifyingCandidate) {
    const auto& c = GetParam();
    orvessa::testing::TemporaryDirectory tree;
    // Makes just the parent directory. No file exists at the executable's path, so the lookup must
    // work from the path's spelling.
    fs::create_directories((tree / c.executable).parent_path());
    for (const char* root : c.complete_roots)
        fs::create_directories(tree / root / "platform-tools");
    for (const char* root : c.manifest_only_roots) fs::create_directories(tree / root);
    // Runs after both directory loops, because an ofstream does not create missing directories and
    // its failure would go unnoticed here.
    for (const auto& roots : {c.complete_roots, c.manifest_only_roots}) {
        for (const char* root : roots) std::ofstream(tree / root / "manifest.json") << "{}";
    }

    const auto found = AdbRuntime::repo_default_for(tree / c.executable);
    const auto expected = c.expected_root ? AdbRuntime::at(tree / c.expected_root)
                                          : AdbRuntime::at(ORVESSA_PLATFORM_TOOLS_FALLBACK);
    EXPECT_EQ(found.platform_tools_dir, expected.platform_tools_dir);
    // Ties the manifest to the directory that was found, so a result mixing two candidates fails.
    EXPECT_EQ(found.manifest_path, found.platform_tools_dir / "manifest.json");
}

// The directory beside the executable is preferred to the bundle's Resources when both are
// complete. With a manifest alone it is passed over: MacOS/platform-tools lacks its subdirectory,
// so Resources/platform-tools is expected. A parent spelled "macos" does not count as a bundle,
// which leads to the fallback despite complete resources.
INSTANTIATE_TEST_SUITE_P(
    Candidates, RepoDefault,
    ::testing::Values(
        LocateCase{
            "beside_executable", "bin/bridge", {"bin/platform-tools"}, {}, "bin/platform-tools"},
        LocateCase{"bundle_resources",
                   "A.app/Contents/MacOS/bridge",
                   {"A.app/Contents/Resources/platform-tools"},
                   {},
                   "A.app/Contents/Resources/platform-tools"},
        LocateCase{"bundle_directory_name_is_case_sensitive",
                   "A.app/Contents/macos/bridge",
                   {"A.app/Contents/Resources/platform-tools"},
                   {},
                   nullptr},
        LocateCase{
            "beside_wins_over_bundle",
            "A.app/Contents/MacOS/bridge",
            {"A.app/Contents/MacOS/platform-tools", "A.app/Contents/Resources/platform-tools"},
            {},
            "A.app/Contents/MacOS/platform-tools"},
        LocateCase{"candidate_without_tools_is_skipped",
                   "A.app/Contents/MacOS/bridge",
                   {"A.app/Contents/Resources/platform-tools"},
                   {"A.app/Contents/MacOS/platform-tools"},
                   "A.app/Contents/Resources/platform-tools"},
        LocateCase{"no_candidate_qualifies", "bin/bridge", {}, {"bin/platform-tools"}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RepoDefault, UnknownExecutableOrOneWithoutDirectoryUsesTheFallback) {
    const auto fallback = AdbRuntime::at(ORVESSA_PLATFORM_TOOLS_FALLBACK);
    EXPECT_EQ(AdbRuntime::repo_default_for(std::nullopt), fallback);
    // The parent path of "bridge" is empty. Falling back here keeps the choice independent of the
    // current working directory.
    EXPECT_EQ(AdbRuntime::repo_default_for(fs::path("bridge")), fallback);
}

}  // namespace
}  // namespace orvessa::adb_runtime
