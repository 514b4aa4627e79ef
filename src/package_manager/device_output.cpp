/*
 * Splits device output into trimmed lines and builds failure messages from it, preferring standard
 * error. The returned lines are views into the caller's text, which must outlive them; blank lines
 * are kept as empty views, and empty output gives none.
 */
#include "package_manager/device_output.hpp"

#include "support/text.hpp"

namespace orvessa::package_manager {

std::vector<std::string_view> trimmed_lines(std::string_view output) {
    std::vector<std::string_view> lines;
    while (!output.empty()) lines.push_back(support::trim(support::take_line(output)));
    return lines;
}

std::string command_failure_message(std::string_view prefix,
                                    const adb_runtime::AdbCommandOutput& output) {
    const auto err = support::trim(output.stderr_text);
    if (!err.empty()) return std::string(prefix) + ": " + std::string(err);
    const auto out = support::trim(output.stdout_text);
    if (!out.empty()) return std::string(prefix) + ": " + std::string(out);
    return std::string(prefix);
}

}  // namespace orvessa::package_manager
