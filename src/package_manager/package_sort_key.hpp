#pragma once

#include "contracts/bridge_package.hpp"

#include <compare>

namespace orvessa::package_manager {

// The display order of packages: the launcher, other Quillora apps, other actionable packages,
// user-installed apps, system apps; within each group by name, byte by byte.
std::strong_ordering package_sort_key(const contracts::BridgePackage& a,
                                      const contracts::BridgePackage& b);

}  // namespace orvessa::package_manager
