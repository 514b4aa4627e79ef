/*
 * Splits text into trimmed views that point into the caller's buffer, keeping blank lines as empty
 * entries.
 */
#include "package_manager/output_lines.hpp"

#include "support/text.hpp"

namespace orvessa::package_manager {

std::vector<std::string_view> trimmed_lines(std::string_view output) {
    std::vector<std::string_view> lines;
    while (!output.empty()) lines.push_back(support::trim(support::take_line(output)));
    return lines;
}

}  // namespace orvessa::package_manager
