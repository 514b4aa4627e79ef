/*
 * Checks that a failed command's message is the prefix plus trimmed standard error or output, or
 * the bare prefix without a colon when both are blank.
 */
#include "package_manager/device_output.hpp"

#include <gtest/gtest.h>

namespace orvessa::package_manager {
namespace {

TEST(CommandFailureMessage, PrefersStandardErrorThenStandardOutput) {
    constexpr std::string_view prefix = "Failed to list packages on selected VQ72";
    // Whitespace counts as blank, so " \t\n" on standard error falls through to "Error: x".
    const struct {
        std::string out, err, message;
    } cases[] = {
        {"some output", "  denied\n", "Failed to list packages on selected VQ72: denied"},
        {"Error: x\n", " \t\n", "Failed to list packages on selected VQ72: Error: x"},
        {" \n", "", "Failed to list packages on selected VQ72"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(command_failure_message(prefix, {c.out, c.err, false}), c.message) << c.message;
    }
}

}  // namespace
}  // namespace orvessa::package_manager
