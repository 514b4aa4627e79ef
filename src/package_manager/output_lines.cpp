#include "package_manager/output_lines.hpp"

#include "support/text.hpp"

namespace orvessa::package_manager {

std::vector<std::string_view> trimmed_lines(std::string_view output) {
    std::vector<std::string_view> lines;
    while (!output.empty()) {
        const auto end = output.find('\n');
        lines.push_back(support::trim(output.substr(0, end)));
        if (end == std::string_view::npos) break;
        output.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace orvessa::package_manager
