// The package routes over a loopback server, against a fake adb with a selected VQ72.
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <gtest/gtest.h>

#include "server/selected_vq72.hpp"

namespace orvessa::server {
namespace {

using testing::SelectedVq72;
using orvessa::testing::FakeAdbAnswer;
using verb = http::verb;

using testing::shell;

// The fake answers by exact arguments, so this list has to match the command the server issues
// word for word. Without a name it is the full listing; with one it asks about that package alone.
std::vector<std::string> list_command(std::vector<std::string> name = {}) {
    auto words = std::vector<std::string>{"pm", "list", "packages", "-f", "--show-versioncode"};
    words.insert(words.end(), name.begin(), name.end());
    return shell(std::move(words));
}

const std::string base = std::string("/devices/") + SelectedVq72::id + "/packages";

// Gives each test a selected device whose fake adb already knows four packages. A test that needs
// another outcome registers a new answer for the same arguments before it makes its call.
class PackagesRoutes : public ::testing::Test {
protected:
    PackagesRoutes() {
        // The path of org.user.app itself contains equals signs, so the name can only be taken
        // from after the last one. Two entries have no versionCode, which must not keep them out
        // of the list.
        device.adb.answer(list_command(),
                          "package:/system/framework/framework-res.apk=android\n"
                          "package:/data/app/u==/base.apk=org.user.app versionCode:5\n"
                          "package:/data/app/e/base.apk=com.orvessa.extra\n"
                          "package:/data/app/r/base.apk=com.orvessa.remote versionCode:300\n");
        device.adb.answer(list_command({"org.user.app"}),
                          "package:/data/app/u==/base.apk=org.user.app versionCode:5\n");
        device.adb.answer(list_command({"com.orvessa.remote"}),
                          "package:/data/app/r/base.apk=com.orvessa.remote versionCode:300\n");
        // SYSTEM together with UPDATED_SYSTEM_APP marks a preinstalled app that has an update on
        // top, the state in which restore-factory is offered.
        device.adb.answer(shell({"dumpsys", "package", "com.orvessa.remote"}),
                          "versionName=3.0\npkgFlags=[ SYSTEM UPDATED_SYSTEM_APP ]\n");
        device.adb.answer(shell({"dumpsys", "package", "android"}), "pkgFlags=[ SYSTEM ]\n");
        device.adb.answer(shell({"dumpsys", "package", "com.orvessa.extra"}), "versionName=1\n");
    }

    bool uninstall_ran() const {
        for (const auto& args : device.device_commands()) {
            // Index 4 is the word after pm when three words come before it, as in -s, serial,
            // shell, pm, uninstall. The size test keeps shorter commands from being read past
            // their end.
            if (args.size() > 4 && args[4] == "uninstall") return true;
        }
        return false;
    }

    SelectedVq72 device;
};

TEST_F(PackagesRoutes, ListsTheSortedPackages) {
    const auto reply = device.call(verb::get, base);
    ASSERT_EQ(reply.status, 200u) << reply.body;
    EXPECT_EQ(reply.header("content-type"), "application/json");
    const auto snapshot = boost::json::parse(reply.body).as_object();
    EXPECT_EQ(snapshot.at("deviceId"), SelectedVq72::id);
    std::vector<std::string> names;
    for (const auto& p : snapshot.at("packages").as_array()) {
        names.emplace_back(p.at("packageName").as_string());
    }
    // The fake lists android first and com.orvessa.remote last, and by alphabet com.orvessa.extra
    // would precede com.orvessa.remote. The expected order is thus neither the order of arrival
    // nor the alphabet.
    EXPECT_EQ(names, (std::vector<std::string>{"com.orvessa.remote", "com.orvessa.extra",
                                               "org.user.app", "android"}));
    const auto& launcher = snapshot.at("packages").as_array()[0].as_object();
    EXPECT_EQ(launcher.at("category"), "quillora-system-app");
    EXPECT_EQ(launcher.at("recommendedAction"), "restore-factory");
}

TEST_F(PackagesRoutes, ListingFailureIsAFixedConflict) {
    // This replaces the listing registered by the constructor. The error text given to the fake
    // must not appear in the reply, whose body is compared whole.
    device.adb.answer(list_command(), "", "Error: device offline", 1);
    const auto reply = device.call(verb::get, base);
    EXPECT_EQ(reply.status, 409u);
    EXPECT_EQ(reply.body, "Could not list packages on selected VQ72");
}

// The status is 200 because the command was carried out and has a result to report; the failure of
// pm shows only in the ok member. The captured stdout loses its final newline, and an empty stderr
// becomes null.
TEST_F(PackagesRoutes, UninstallAnswersTheRecordEvenWhenPmFails) {
    device.adb.answer(shell({"pm", "uninstall", "org.user.app"}),
                      "Failure [DELETE_FAILED_INTERNAL_ERROR]\n");
    const auto reply = device.call(verb::post, base + "/org.user.app/uninstall");
    ASSERT_EQ(reply.status, 200u) << reply.body;
    EXPECT_EQ(reply.body,
              R"({"packageName":"org.user.app","action":"uninstall","ok":false,)"
              R"("message":"org.user.app uninstall did not complete",)"
              R"("stdout":"Failure [DELETE_FAILED_INTERNAL_ERROR]","stderr":null,"package":null})");
}

TEST_F(PackagesRoutes, RefusedActionsRunNoUninstall) {
    // In the third and fourth targets %20 and %3B decode to a blank and a semicolon, giving names
    // that a device shell would split. The capitals in the fifth show that package names are
    // compared by case. The last row names another device and gets a message of its own.
    const struct {
        std::string target, message;
    } cases[] = {
        {base + "/com.orvessa.remote/uninstall", "Could not uninstall this app"},
        {base + "/com.orvessa.extra/uninstall", "Could not uninstall this app"},
        {base + "/org.user.app%20x/uninstall", "Could not uninstall this app"},
        {base + "/org.user.app%3Breboot/uninstall", "Could not uninstall this app"},
        {base + "/COM.ORVESSA.REMOTE/restore-factory", "Could not restore factory Quillora app"},
        {base + "/org.user.app/restore-factory", "Could not restore factory Quillora app"},
        {"/devices/vq72-usb-OTHER/packages/org.user.app/uninstall",
         "Package target does not match selected VQ72 session"},
    };
    for (const auto& c : cases) {
        const auto reply = device.call(verb::post, c.target);
        EXPECT_EQ(reply.status, 409u) << c.target;
        EXPECT_EQ(reply.body, c.message) << c.target;
    }
    // Commands pile up on the one device during the loop, so a single check covers all the rows.
    EXPECT_FALSE(uninstall_ran());
    // The names with a blank or a semicolon never reached the device in any command.
    for (const auto& args : device.device_commands()) {
        for (const auto& arg : args) {
            EXPECT_EQ(arg.find_first_of(" ;"), std::string::npos) << arg;
        }
    }
}

TEST_F(PackagesRoutes, RestoreWithoutAnUpdateIsRefused) {
    // The new dump lacks UPDATED_SYSTEM_APP, so there is no update to remove and the request must
    // end before pm uninstall.
    device.adb.answer(shell({"dumpsys", "package", "com.orvessa.remote"}),
                      "versionName=1.0\npkgFlags=[ SYSTEM ]\n");
    const auto reply = device.call(verb::post, base + "/com.orvessa.remote/restore-factory");
    EXPECT_EQ(reply.status, 409u);
    EXPECT_EQ(reply.body, "Could not restore factory Quillora app");
    EXPECT_FALSE(uninstall_ran());
}

TEST_F(PackagesRoutes, RestoreAnswersTheLauncherAsReadAgain) {
    // The listing and dumpsys answers stay in force after the uninstall, so the package is still
    // found afterwards and the result carries its record, where the failed uninstall above has
    // null.
    device.adb.answer(shell({"pm", "uninstall", "com.orvessa.remote"}), "Success\n");
    const auto reply = device.call(verb::post, base + "/com.orvessa.remote/restore-factory");
    ASSERT_EQ(reply.status, 200u) << reply.body;
    const auto result = boost::json::parse(reply.body).as_object();
    EXPECT_EQ(result.at("ok"), true);
    EXPECT_EQ(result.at("action"), "restore-factory");
    EXPECT_EQ(result.at("package").at("packageName"), "com.orvessa.remote");
    EXPECT_TRUE(uninstall_ran());
}

// Uses its own device without any registered answers, since both requests have to be refused
// before adb is needed.
TEST(PackagesRoutesAccess, NeedASessionAndASelection) {
    SelectedVq72 device;
    // This goes past device.call to send no token, but keeps an accepted Origin so that the 401
    // comes from the missing session and not from the origin check.
    const auto anonymous = device.server.request(verb::get, base, {{"Origin", SelectedVq72::origin}});
    EXPECT_EQ(anonymous.status, 401u);
    EXPECT_EQ(anonymous.body, "Missing bridge session token");

    // Only the selection is dropped. The session stays valid, which is why the next call gets 409
    // and not 401.
    ASSERT_TRUE(device.state.sessions.clear_selected_device());
    const auto unselected = device.call(verb::get, base);
    EXPECT_EQ(unselected.status, 409u);
    EXPECT_EQ(unselected.body, "No VQ72 session is selected");
    EXPECT_TRUE(device.adb.invocations().empty());
}

}  // namespace
}  // namespace orvessa::server
