#pragma once

#include "contracts/bridge_package.hpp"
#include "package_manager/package_list_entry.hpp"
#include "package_manager/package_metadata.hpp"

#include <compare>
#include <string_view>

namespace orvessa::package_manager {

// What the bridge makes of a listed package: which names it passes to the device, its category
// and label, and its place in the display order.

// True for a non-empty name of only ASCII letters, digits, "." and "_", the characters of
// Android package names. adb joins its arguments into one command line for the device's shell,
// so only such names are ever passed to the device.
bool is_android_package_name(std::string_view name);

// True when the name, in any letter case, contains "quillora" or "orvessa" (the launcher
// included): the maker's own apps.
bool is_quillora_candidate(std::string_view package_name);

// True when the APK lies in one of the device's read-only partitions: /system/, /product/,
// /vendor/ or /apex/.
bool has_system_source_dir(std::string_view source_dir);

// The package record of a listed package: its category, label and whether an action is offered
// (only the launcher with an installed update, whose action is "restore-factory"). A package
// counts as a system app when its metadata says so or its APK lies in a system partition.
contracts::BridgePackage package_from_entry(const PackageListEntry& entry,
                                            const PackageMetadata& metadata);

// The display order of packages: the launcher, other Quillora apps, other actionable packages,
// user-installed apps, system apps; within each group by name, byte by byte.
std::strong_ordering package_sort_key(const contracts::BridgePackage& a,
                                      const contracts::BridgePackage& b);

}  // namespace orvessa::package_manager
