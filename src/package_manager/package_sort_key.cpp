/*
 * Orders packages for display by comparing a small group number first and the package name only
 * within a group.
 */
#include "package_manager/package_sort_key.hpp"

#include "package_manager/package_name.hpp"

namespace orvessa::package_manager {
namespace {

// The first matching test wins, so their order matters: the launcher gets 0 even when it is also a
// candidate, and an actionable system package gets 2, not 4.
int rank(const contracts::BridgePackage& package) {
    if (package.package_name == LAUNCHER_PACKAGE) return 0;
    if (package.quillora_candidate) return 1;
    if (package.actionable) return 2;
    if (!package.system) return 3;
    return 4;
}

}  // namespace

std::strong_ordering package_sort_key(const contracts::BridgePackage& a,
                                      const contracts::BridgePackage& b) {
    if (const auto by_rank = rank(a) <=> rank(b); by_rank != 0) return by_rank;
    // std::string compares its characters as unsigned bytes.
    return a.package_name <=> b.package_name;
}

}  // namespace orvessa::package_manager
