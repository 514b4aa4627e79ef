#include "package_manager/package_classification.hpp"

#include "support/product.hpp"
#include "support/text.hpp"

#include <algorithm>
#include <array>

namespace orvessa::package_manager {

using contracts::BridgePackage;
using contracts::BridgePackageCategory;

namespace {

int rank(const BridgePackage& package) {
    if (package.package_name == support::launcher_package) return 0;
    if (package.quillora_candidate) return 1;
    if (package.actionable) return 2;
    if (!package.system) return 3;
    return 4;
}

}  // namespace

bool is_android_package_name(std::string_view name) {
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_';
    });
}

bool is_quillora_candidate(std::string_view package_name) {
    const auto lowered = support::ascii_lower(package_name);
    return lowered.contains("quillora") || lowered.contains("orvessa");
}

bool has_system_source_dir(std::string_view source_dir) {
    // The match is on the start of the path, so "/data/app/system/base.apk" does not count.
    constexpr std::array<std::string_view, 4> partitions{"/system/", "/product/", "/vendor/",
                                                         "/apex/"};
    return std::ranges::any_of(partitions,
                               [&](std::string_view p) { return source_dir.starts_with(p); });
}

BridgePackage package_from_entry(const PackageListEntry& entry, const PackageMetadata& metadata) {
    const bool candidate = is_quillora_candidate(entry.package_name);
    BridgePackage package{
        .package_name = entry.package_name,
        .label = {},
        .version_name = metadata.version_name,
        .version_code = metadata.version_code ? metadata.version_code : entry.version_code,
        .source_dir = entry.source_dir,
        .system = metadata.system || has_system_source_dir(entry.source_dir),
        .updated_system_app = metadata.updated_system_app,
        .quillora_candidate = candidate,
        .actionable = false,
        .category = BridgePackageCategory::installed_app,
        .recommended_action = std::nullopt,
    };
    if (entry.package_name == support::launcher_package) {
        package.label = "Quillora system app";
        package.actionable = package.updated_system_app;
        package.category = package.actionable ? BridgePackageCategory::quillora_system_app
                                              : BridgePackageCategory::quillora_app;
    } else if (candidate) {
        package.label = "Quillora app";
        package.category = BridgePackageCategory::quillora_app;
    } else if (package.system) {
        package.label = "System app";
        package.category = BridgePackageCategory::system_app;
    } else {
        package.label = "Installed app";
    }
    if (package.actionable) package.recommended_action = "restore-factory";
    return package;
}

std::strong_ordering package_sort_key(const BridgePackage& a, const BridgePackage& b) {
    // Names matter only between equal ranks: a user app "z.app" (3) precedes a system app "a.app"
    // (4).
    if (const auto by_rank = rank(a) <=> rank(b); by_rank != 0) return by_rank;
    // std::string compares its characters as unsigned bytes.
    return a.package_name <=> b.package_name;
}

}  // namespace orvessa::package_manager
