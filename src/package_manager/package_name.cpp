/*
 * Checks a package name against fixed ASCII ranges, so the locale has no influence.
 */
#include "package_manager/package_name.hpp"

#include <algorithm>

namespace orvessa::package_manager {

bool is_android_package_name(std::string_view name) {
    // all_of is true for an empty range, hence the separate test for an empty name.
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_';
    });
}

}  // namespace orvessa::package_manager
