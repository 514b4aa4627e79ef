#include "diagnostics/firmware.hpp"

#include <gtest/gtest.h>

#include "fixtures/fake_adb.hpp"
#include "fixtures/run_to_end.hpp"

namespace orvessa::diagnostics {
namespace {

using orvessa::testing::FakeAdb;
using orvessa::testing::run_to_end;

TEST(Firmware, ReadsTheTrimmedBuildOrSaysWhyNot) {
    const std::vector<std::string> getprop{"-s", "SER9", "shell", "getprop", "ro.build.display.id"};
    const struct {
        std::string out;
        int exit_code;
        std::expected<std::string, std::string> outcome;
    } cases[] = {
        {"  VQ72-4.2.0-release \r\n", 0, "VQ72-4.2.0-release"},
        {" \t\r\n", 0, std::unexpected("VQ72 did not report its firmware build")},
        {"VQ72-4.2.0\n", 1, std::unexpected("Could not read firmware from selected VQ72")},
    };
    FakeAdb adb;
    for (const auto& c : cases) {
        adb.answer(getprop, c.out, "", c.exit_code);
        const auto read = run_to_end(firmware(adb.runtime(), "SER9"));
        const auto outcome = read ? std::expected<std::string, std::string>(*read)
                                  : std::unexpected(read.error().message);
        EXPECT_EQ(outcome, c.outcome) << c.out;
    }

    // Present but not executable: the spawn itself fails.
    std::filesystem::permissions(adb.adb_path(), std::filesystem::perms::owner_read);
    const auto unstartable = run_to_end(firmware(adb.runtime(), "SER9"));
    ASSERT_FALSE(unstartable);
    EXPECT_TRUE(unstartable.error().message.starts_with("Could not read firmware: ")) << unstartable.error().message;
}

}  // namespace
}  // namespace orvessa::diagnostics
