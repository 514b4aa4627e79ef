/*
 * Turns the text of a package listing into entries by cutting each line from its right end, where
 * the separators are unambiguous.
 */
#include "package_manager/package_list_entry.hpp"

#include "package_manager/device_output.hpp"
#include "support/text.hpp"

namespace orvessa::package_manager {

std::optional<PackageListEntry> parse_package_list_line(std::string_view line) {
    constexpr std::string_view prefix = "package:";
    constexpr std::string_view version_marker = " versionCode:";
    if (!line.starts_with(prefix)) return std::nullopt;
    std::string_view head = line.substr(prefix.size());

    std::optional<std::string> version_code;
    // The version must come off before the "=" search. "package:/data/app/x==/base.apk=com.a
    // versionCode:7" gives version "7", then splits at the last "=" into "/data/app/x==/base.apk"
    // and "com.a". Without the marker the version stays absent and the head is left whole.
    if (const auto at = head.rfind(version_marker); at != std::string_view::npos) {
        version_code = std::string(support::trim(head.substr(at + version_marker.size())));
        head = head.substr(0, at);
    }
    const auto split = head.rfind('=');
    if (split == std::string_view::npos) return std::nullopt;
    return PackageListEntry{std::string(head.substr(0, split)), std::string(head.substr(split + 1)),
                            std::move(version_code)};
}

std::vector<PackageListEntry> parse_package_list(std::string_view output) {
    std::vector<PackageListEntry> entries;
    for (const auto line : trimmed_lines(output)) {
        if (auto entry = parse_package_list_line(line)) entries.push_back(std::move(*entry));
    }
    return entries;
}

}  // namespace orvessa::package_manager
