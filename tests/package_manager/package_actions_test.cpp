/*
 * Runs the uninstall of a user app and the removal of the launcher's update against a fake adb
 * that answers each command with prepared output. The fixture prepares the listings and dumpsys
 * texts; a test adds or replaces answers, runs the coroutine to its end and checks the result and
 * the recorded calls. Two outcomes are kept apart throughout: a refused request is an error, while
 * an uninstall that ran and failed is a value with ok false and its output.
 */
#include "package_manager/package_actions.hpp"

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
using testing::uninstall_command;
using orvessa::testing::FakeAdb;

// Expected both for a name the device does not list and for one that is malformed.
const std::string not_visible = "Quillora package is no longer visible on the selected VQ72";

// A device with a user app, a Quillora app, a system app and the launcher with an update.
class PackageActions : public ::testing::Test {
protected:
    // Three of the four lie under /data/app, so the path alone does not make a user app:
    // com.orvessa.extra is refused as well, and the launcher's SYSTEM flag shows only in its
    // dumpsys.
    PackageActions() {
        list("org.user.app", "package:/data/app/u/base.apk=org.user.app versionCode:5\n");
        list("com.orvessa.extra", "package:/data/app/e/base.apk=com.orvessa.extra\n");
        list("com.android.settings",
             "package:/system/priv-app/Settings/Settings.apk=com.android.settings\n");
        list("com.orvessa.remote", "package:/data/app/r/base.apk=com.orvessa.remote\n");
        adb.answer(dumpsys_command("com.orvessa.remote"), launcher_dumpsys(true));
        adb.answer(dumpsys_command("com.android.settings"), "pkgFlags=[ SYSTEM ]\n");
    }

    // Sets the answer to a listing of exactly this name; an empty text plays a device without the
    // package. A later call for the same name replaces the fixture's answer.
    void list(const std::string& name, const std::string& out) {
        adb.answer(list_command({name}), out);
    }

    // Both texts describe a system app; UPDATED_SYSTEM_APP is the flag Android sets while an
    // update is installed over the factory copy.
    static std::string launcher_dumpsys(bool updated) {
        return updated ? "versionName=3.0\npkgFlags=[ SYSTEM UPDATED_SYSTEM_APP ]\n"
                       : "versionName=1.0\npkgFlags=[ SYSTEM ]\n";
    }

    bool uninstall_ran() const { return ran_with(adb, "uninstall"); }

    FakeAdb adb;
};

TEST_F(PackageActions, UninstallOfAUserApp) {
    // The error stream holds only whitespace, which must come out as no text at all rather than an
    // empty string.
    adb.answer(uninstall_command("org.user.app"), "Success\n", " \t\n");
    const auto result = run_to_end(uninstall_user_package(adb.runtime(), SERIAL, "org.user.app"));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, (contracts::BridgePackageCommandResult{
                           .package_name = "org.user.app",
                           .action = "uninstall",
                           .ok = true,
                           .message = "org.user.app uninstalled from the VQ72.",
                           .stdout_text = "Success",
                           .stderr_text = std::nullopt,
                           .package = std::nullopt}));
}

// Success needs exit status 0 and no "failure", in any letter case, on either stream. Neither sign
// is enough alone: "Failure [...]" can come with status 0, and "Success" with status 1 still
// counts as failed.
TEST_F(PackageActions, UninstallJudgesExitStatusAndTheWordFailure) {
    const struct {
        const char* name;
        std::string out, err;
        int exit_code;
        bool ok;
    } cases[] = {
        {"failure_with_exit_0", "Failure [DELETE_FAILED_INTERNAL_ERROR]\n", "", 0, false},
        {"lower_case_failure", "uninstall failure: busy\n", "", 0, false},
        {"failure_on_stderr", "", "Failure [DELETE_FAILED_USER_RESTRICTED]", 0, false},
        {"non_zero_exit", "Success\n", "", 1, false},
        {"success", "Success\n", "", 0, true},
    };
    for (const auto& c : cases) {
        adb.answer(uninstall_command("org.user.app"), c.out, c.err, c.exit_code);
        const auto result = run_to_end(uninstall_user_package(adb.runtime(), SERIAL, "org.user.app"));
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->ok, c.ok) << c.name;
        EXPECT_EQ(result->message, c.ok ? "org.user.app uninstalled from the VQ72."
                                        : "org.user.app uninstall did not complete")
            << c.name;
    }
}

TEST_F(PackageActions, StreamsAreTrimmedAndCutToTwelveHundredCharacters) {
    // Two-byte characters, so a cut by bytes would give a different (and broken) text.
    std::string long_out;
    for (int i = 0; i < 2500; ++i) long_out += "\xC3\xA4o";  // "äo", 5000 characters
    // Trimming comes before the cut: if the newline and two spaces in front were counted, three
    // characters of the text would be lost.
    adb.answer(uninstall_command("org.user.app"), "\n  " + long_out + "\n", "  warn \n");
    const auto result = run_to_end(uninstall_user_package(adb.runtime(), SERIAL, "org.user.app"));
    ASSERT_TRUE(result);
    std::string expected;
    // 600 pairs are 1200 characters in 1800 bytes; a limit of 1200 bytes would leave only 400
    // pairs.
    for (int i = 0; i < 600; ++i) expected += "\xC3\xA4o";
    EXPECT_EQ(result->stdout_text, expected);
    EXPECT_EQ(result->stderr_text, "warn");
}

TEST_F(PackageActions, UninstallRefusesAllButUserAppsBeforeRunningPm) {
    const struct {
        std::string name, message;
    } cases[] = {
        {"com.orvessa.remote", "Only user-installed apps can be uninstalled here"},
        {"com.orvessa.extra", "Only user-installed apps can be uninstalled here"},
        {"com.android.settings", "Only user-installed apps can be uninstalled here"},
        {"org.missing.app", not_visible},
        {"org.user.app;reboot", not_visible},
        {"org.user.app x", not_visible},
    };
    // Listed with empty output, so this well-formed name is refused by what the device reports,
    // unlike the two malformed names after it.
    list("org.missing.app", "");
    for (const auto& c : cases) {
        EXPECT_EQ(run_to_end(uninstall_user_package(adb.runtime(), SERIAL, c.name)),
                  std::unexpected(c.message))
            << c.name;
    }
    EXPECT_FALSE(uninstall_ran());
    // The malformed name must not reach adb even in a listing, since the device's shell would read
    // the semicolon as the start of a second command.
    EXPECT_FALSE(ran_with(adb, "org.user.app;reboot"));
}

TEST_F(PackageActions, RestoreRemovesTheUpdateThenReadsTheLauncherAgain) {
    adb.answer(uninstall_command("com.orvessa.remote"), "Success\n");
    const auto result = run_to_end(restore_factory_quillora(adb.runtime(), SERIAL, "com.orvessa.remote"));
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->ok);
    EXPECT_EQ(result->action, "restore-factory");
    EXPECT_EQ(result->message,
              "Quillora update uninstalled. Open Quillora on the VQ72 and install the latest "
              "update from the device.");
    ASSERT_TRUE(result->package.has_value());
    // The path appears only in the listing, which is first asked for after the uninstall, so this
    // package comes from the second read.
    EXPECT_EQ(result->package->source_dir, "/data/app/r/base.apk");

    // Comparing the whole sequence catches an extra or misplaced call. The first dumpsys has to
    // precede the uninstall because it shows whether there is an update to remove; the last two
    // calls collect the state afterwards.
    std::vector<std::vector<std::string>> ran;
    for (const auto& invocation : adb.invocations()) ran.push_back(invocation.args);
    EXPECT_EQ(ran, (std::vector<std::vector<std::string>>{
                       dumpsys_command("com.orvessa.remote"),
                       uninstall_command("com.orvessa.remote"),
                       list_command({"com.orvessa.remote"}),
                       dumpsys_command("com.orvessa.remote"),
                   }));
}

TEST_F(PackageActions, RestoreThatDidNotCompleteStillReadsAgain) {
    adb.answer(uninstall_command("com.orvessa.remote"),
               "Failure [DELETE_FAILED_INTERNAL_ERROR]\n");
    // The package is read again whatever the uninstall reported, so the caller gets the launcher's
    // present state along with the failure text.
    const auto failed = run_to_end(restore_factory_quillora(adb.runtime(), SERIAL, "com.orvessa.remote"));
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->ok);
    EXPECT_EQ(failed->message, "Quillora update uninstall did not complete");
    EXPECT_EQ(failed->stdout_text, "Failure [DELETE_FAILED_INTERNAL_ERROR]");
    EXPECT_TRUE(failed->package.has_value());

    // A re-read that fails only leaves the package out.
    adb.answer(uninstall_command("com.orvessa.remote"), "Success\n");
    // The launcher is now missing from the listing; ok still reflects the uninstall alone.
    list("com.orvessa.remote", "");
    const auto unread = run_to_end(restore_factory_quillora(adb.runtime(), SERIAL, "com.orvessa.remote"));
    ASSERT_TRUE(unread);
    EXPECT_TRUE(unread->ok);
    EXPECT_FALSE(unread->package.has_value());
}

// Refusals come in two stages: the name is compared exactly, without folding case or trimming the
// trailing space, and only the exact name leads to a dumpsys.
TEST_F(PackageActions, RestoreRefusalsComeBeforeAnyUninstall) {
    for (const char* name : {"COM.ORVESSA.REMOTE", "com.orvessa.Remote", "com.orvessa.extra",
                             "com.orvessa.remote "}) {
        EXPECT_EQ(run_to_end(restore_factory_quillora(adb.runtime(), SERIAL, name)),
                  std::unexpected(std::string(
                      "Only the Quillora system app update can be uninstalled in this release")))
            << name;
    }
    // A wrong name costs no adb call at all, not even a read.
    EXPECT_TRUE(adb.invocations().empty());

    adb.answer(dumpsys_command("com.orvessa.remote"), launcher_dumpsys(false));
    EXPECT_EQ(run_to_end(restore_factory_quillora(adb.runtime(), SERIAL, "com.orvessa.remote")),
              std::unexpected(
                  std::string("Quillora does not have an installed update on this VQ72")));

    // An unreadable state is reported as its own error with the trimmed error stream, not taken
    // for a launcher without an update.
    adb.answer(dumpsys_command("com.orvessa.remote"), "", "dumpsys: no service\n", 1);
    EXPECT_EQ(run_to_end(restore_factory_quillora(adb.runtime(), SERIAL, "com.orvessa.remote")),
              std::unexpected(std::string(
                  "Failed to read package metadata from selected VQ72: dumpsys: no service")));
    EXPECT_FALSE(uninstall_ran());
}

}  // namespace
}  // namespace orvessa::package_manager
