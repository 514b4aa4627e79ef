#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvessa::package_manager {

// One line of `pm list packages -f --show-versioncode`:
// "package:<sourceDir>=<packageName>[ versionCode:<code>]".
struct PackageListEntry {
    std::string source_dir;
    std::string package_name;
    std::optional<std::string> version_code;

    friend bool operator==(const PackageListEntry&, const PackageListEntry&) = default;
};

// One trimmed line, or none when it is not a package line. The version code follows the last
// " versionCode:", and the name follows the last "=" before it, so an APK path holding "=" (as
// Android's base64 install directories do) stays whole.
std::optional<PackageListEntry> parse_package_list_line(std::string_view line);

// Every package line of the output, in output order; other lines are skipped.
std::vector<PackageListEntry> parse_package_list(std::string_view output);

}  // namespace orvessa::package_manager
