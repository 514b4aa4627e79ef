/*
 * Checks how the package list is read from a device: pm gives paths, names and version codes,
 * dumpsys adds metadata for some of the packages, and the result is classified and sorted.
 * `list_packages` does this for the whole device and `package_by_name` for one exact name. A
 * failing pm is an error, whereas a failing dumpsys leaves the package in the list with what pm
 * said about it. The fake records the commands, so the tests can also show which reads were
 * skipped.
 */
#include "package_manager/package_inventory.hpp"

#include <regex>

#include <gtest/gtest.h>

#include "package_manager/package_fake_device.hpp"
#include "fixtures/run_to_end.hpp"

namespace orvessa::package_manager {
namespace {

using orvessa::testing::run_to_end;

using testing::SERIAL;
using testing::dumpsys_command;
using testing::list_command;
using testing::ran_with;
using contracts::BridgePackageCategory;
using orvessa::testing::FakeAdb;

// The code 300 differs from the 200 in the listings, which shows where a version came from. More
// text follows it on the same line, so the value has to end at the space.
const std::string updated_launcher_dumpsys =
    "    versionCode=300 minSdk=28\n    versionName=3.0.0\n"
    "    pkgFlags=[ SYSTEM HAS_CODE UPDATED_SYSTEM_APP ]\n";

std::vector<std::string> names_of(const std::vector<contracts::BridgePackage>& packages) {
    std::vector<std::string> names;
    for (const auto& p : packages) names.push_back(p.package_name);
    return names;
}

TEST(ListPackages, ReadsMetadataOnlyWhereItMattersAndSorts) {
    FakeAdb adb;
    // The user app's path contains "=" itself, so splitting a line at its first "=" would give a
    // wrong path and name. The lines are out of order on purpose of the sort check below.
    adb.answer(list_command(),
               "package:/system/framework/framework-res.apk=android versionCode:34\n"
               "package:/data/app/~~u==/org.user.app-1==/base.apk=org.user.app versionCode:5\n"
               "package:/vendor/app/Svc/Svc.apk=com.vendor.svc versionCode:1\n"
               "package:/data/app/e/base.apk=com.orvessa.extra versionCode:9\n"
               "package:/data/app/r/base.apk=com.orvessa.remote versionCode:200\n");
    adb.answer(dumpsys_command("com.orvessa.remote"), updated_launcher_dumpsys);
    adb.answer(dumpsys_command("com.orvessa.extra"), "versionName=1.1\n");
    adb.answer(dumpsys_command("android"), "versionName=14\npkgFlags=[ SYSTEM ]\n");
    adb.answer(dumpsys_command("com.vendor.svc"), "", "boom", 1);  // read fails

    const auto snapshot = run_to_end(list_packages(adb.runtime(), "usb-VQ72SER1", SERIAL));
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(snapshot->device_id, "usb-VQ72SER1");
    // Checks the form alone, a time to the second ending in Z, since the value changes from run to
    // run.
    EXPECT_TRUE(std::regex_match(snapshot->updated_at,
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    EXPECT_EQ(names_of(snapshot->packages),
              (std::vector<std::string>{"com.orvessa.remote", "com.orvessa.extra", "org.user.app",
                                        "android", "com.vendor.svc"}));

    const auto& launcher = snapshot->packages[0];
    EXPECT_EQ(launcher.category, BridgePackageCategory::quillora_system_app);
    // The code from dumpsys replaces the 200 of the listing.
    EXPECT_EQ(launcher.version_code, "300");
    EXPECT_EQ(launcher.version_name, "3.0.0");
    const auto& user = snapshot->packages[2];
    EXPECT_EQ(user.source_dir, "/data/app/~~u==/org.user.app-1==/base.apk");
    EXPECT_EQ(user.version_code, "5");
    const auto& vendor = snapshot->packages[4];
    // With dumpsys failing, the /vendor/ path still makes this a system app and the version code
    // comes from the listing; the version name is simply absent.
    EXPECT_EQ(vendor.category, BridgePackageCategory::system_app);
    EXPECT_EQ(vendor.version_name, std::nullopt);
    EXPECT_EQ(vendor.version_code, "1");

    // A user app that is not one of ours costs no dumpsys.
    EXPECT_TRUE(ran_with(adb, "com.vendor.svc"));
    EXPECT_FALSE(ran_with(adb, "org.user.app"));
}

// An empty listing with exit status 0 is a valid answer with no packages. A non-zero exit is an
// error that carries the trimmed standard error.
TEST(ListPackages, EmptyListAndFailingPm) {
    FakeAdb adb;
    adb.answer(list_command(), "");
    const auto empty = run_to_end(list_packages(adb.runtime(), "d", SERIAL));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->packages.empty());

    adb.answer(list_command(), "", "Error: device offline\n", 1);
    EXPECT_EQ(run_to_end(list_packages(adb.runtime(), "d", SERIAL)),
              std::unexpected(
                  std::string("Failed to list packages on selected VQ72: Error: device offline")));
}

// adb hands its words to a shell on the device, where ";" would start a second command. The
// package stays in the list, classified by its path, but no dumpsys is run for it.
TEST(ListPackages, NameFromTheListThatIsNoPackageNameNeverReachesTheShell) {
    FakeAdb adb;
    adb.answer(list_command(), "package:/system/app/x.apk=com.odd;reboot\n");
    const auto snapshot = run_to_end(list_packages(adb.runtime(), "d", SERIAL));
    ASSERT_TRUE(snapshot);
    // Guards the index access below, which would be undefined on an empty list.
    ASSERT_EQ(snapshot->packages.size(), 1u);
    EXPECT_EQ(snapshot->packages[0].category, BridgePackageCategory::system_app);
    EXPECT_EQ(adb.invocations().size(), 1u);  // only the listing ran
}

TEST(PackageByName, TakesTheExactNameAmongSubstringMatches) {
    FakeAdb adb;
    // pm matches substrings, so the helper is listed too, and it comes first. Taking the first
    // line would return the wrong package.
    adb.answer(list_command({"com.orvessa.remote"}),
               "package:/data/app/h/base.apk=com.orvessa.remote.helper versionCode:1\n"
               "package:/data/app/r/base.apk=com.orvessa.remote versionCode:200\n");
    adb.answer(dumpsys_command("com.orvessa.remote"), updated_launcher_dumpsys);
    const auto launcher = run_to_end(package_by_name(adb.runtime(), SERIAL, "com.orvessa.remote"));
    ASSERT_TRUE(launcher) << launcher.error();
    EXPECT_EQ(launcher->source_dir, "/data/app/r/base.apk");
    EXPECT_TRUE(launcher->actionable);

    // The one line listed contains the requested name but is not equal to it, so the package
    // counts as not visible.
    adb.answer(list_command({"com.orvessa"}),
               "package:/data/app/r/base.apk=com.orvessa.remote versionCode:200\n");
    EXPECT_EQ(run_to_end(package_by_name(adb.runtime(), SERIAL, "com.orvessa")),
              std::unexpected(
                  std::string("Quillora package is no longer visible on the selected VQ72")));
}

TEST(PackageByName, NamesOutsideThePackageAlphabetRunNothing) {
    FakeAdb adb;
    // Any command would get a usable answer, so a name that slipped through would be recorded and
    // fail the check at the end.
    adb.answer_otherwise({.args = {}, .out = "package:/data/app/a.apk=com.a\n"});
    // Besides shell characters, the empty name, a hyphen, a trailing newline and a non-ASCII
    // letter are refused, with the same message as for a missing package.
    for (const char* name : {"", "com.a b", "com.a;reboot", "com.a&&id", "com.a$(id)", "com-a",
                             "com.a\n", "com.\xC3\xA4"}) {
        EXPECT_EQ(run_to_end(package_by_name(adb.runtime(), SERIAL, name)),
                  std::unexpected(
                      std::string("Quillora package is no longer visible on the selected VQ72")))
            << name;
    }
    EXPECT_TRUE(adb.invocations().empty());
}

// A pm that fails is told apart from a package that is not there: the message begins with its own
// prefix and carries the device's trimmed error text.
TEST(PackageByName, FailingListIsReported) {
    FakeAdb adb;
    adb.answer(list_command({"com.a"}), "", "cmd: Can't find service: package\n", 20);
    EXPECT_EQ(run_to_end(package_by_name(adb.runtime(), SERIAL, "com.a")),
              std::unexpected(std::string("Failed to refresh Quillora package metadata: cmd: "
                                          "Can't find service: package")));
}

}  // namespace
}  // namespace orvessa::package_manager
