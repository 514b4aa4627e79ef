// The metadata reads of one listing run side by side, at most metadata_reads_at_once of them:
// the same command lines, the same records in the same order, and a failed read still leaves
// only its own package without metadata.
#include "fixtures/process_resources.hpp"
#include "fixtures/run_to_end.hpp"
#include "package_manager/package_fake_device.hpp"
#include "package_manager/package_inventory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

namespace orvessa::package_manager {
namespace {

using orvessa::testing::FakeAdb;
using testing::SERIAL;
using testing::dumpsys_command;
using testing::list_command;

// 30 system packages whose dumpsys takes a while, every fifth failing, and 5 user apps.
void answer_slow_device(FakeAdb& adb) {
    std::string list;
    for (int i = 0; i < 30; ++i) list += "package:/system/app/S" + std::to_string(i) + ".apk=sys.app" + std::to_string(i) + "\n";
    for (int i = 0; i < 5; ++i) list += "package:/data/app/u" + std::to_string(i) + "/base.apk=org.user" + std::to_string(i) + "\n";
    adb.answer(list_command(), list);
    for (int i = 0; i < 30; ++i) {
        const bool fails = i % 5 == 3;
        adb.answer({.args = dumpsys_command("sys.app" + std::to_string(i)),
                    .out = fails ? "" : "versionName=" + std::to_string(i) + ".0\npkgFlags=[ SYSTEM ]\n",
                    .err = fails ? "dumpsys: no such package" : "",
                    .exit_code = fails ? 1 : 0,
                    .delay = std::chrono::milliseconds(150)});
    }
}

TEST(ListPackagesOverlap, AtMostEightDumpsysRunsAtOnceWithTheSameRecords) {
    FakeAdb adb;
    answer_slow_device(adb);

    // The adb children of this process, sampled while the listing runs.
    std::atomic<bool> listing{true};
    std::atomic<std::size_t> most_children{0};
    std::thread sampler([&] {
        while (listing) {
            const std::size_t now = orvessa::testing::resources_of().children.size();
            most_children = std::max<std::size_t>(most_children, now);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const auto snapshot = orvessa::testing::run_to_end(list_packages(adb.runtime(), "usb-VQ72SER1", SERIAL));
    listing = false;
    sampler.join();
    ASSERT_TRUE(snapshot) << snapshot.error();

    EXPECT_LE(most_children.load(), metadata_reads_at_once);
    EXPECT_GT(most_children.load(), 1u);

    // The user apps first, then the system apps by name; a failed read leaves its package with
    // the system flag of its path and no version, the others keep what dumpsys said.
    ASSERT_EQ(snapshot->packages.size(), 35u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(snapshot->packages[i].package_name, "org.user" + std::to_string(i));
    std::vector<std::string> system_names;
    for (int i = 0; i < 30; ++i) system_names.push_back("sys.app" + std::to_string(i));
    std::ranges::sort(system_names);
    for (std::size_t i = 0; i < system_names.size(); ++i) {
        const auto& package = snapshot->packages[5 + i];
        EXPECT_EQ(package.package_name, system_names[i]);
        EXPECT_TRUE(package.system);
        const int number = std::stoi(system_names[i].substr(7));
        if (number % 5 == 3) {
            EXPECT_FALSE(package.version_name) << package.package_name;
        } else {
            EXPECT_EQ(package.version_name, std::to_string(number) + ".0") << package.package_name;
        }
    }

    // The same command lines as before: one list, one dumpsys per system package, none for
    // the user apps, each once.
    std::multiset<std::vector<std::string>> ran;
    for (const auto& invocation : adb.invocations()) ran.insert(invocation.args);
    std::multiset<std::vector<std::string>> expected{list_command()};
    for (int i = 0; i < 30; ++i) expected.insert(dumpsys_command("sys.app" + std::to_string(i)));
    EXPECT_EQ(ran, expected);
}

}  // namespace
}  // namespace orvessa::package_manager
