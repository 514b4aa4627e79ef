// The output of `pm list packages -f --show-versioncode` (made valid UTF-8 first, as the adb
// runner does) read as the package listing reads it: the list lines, each package classified
// with the empty metadata of a failed dumpsys, sorted for display, and the snapshot's wire text.
//
// Checks: every entry comes from a package line and reads back the same from the line it
// stands for; the display order is antisymmetric and the list is sorted by it; the wire text
// is JSON.
#include "contracts/bridge_package.hpp"
#include "contracts/json_text.hpp"
#include "package_manager/device_output.hpp"
#include "package_manager/package_classification.hpp"
#include "package_manager/package_list_entry.hpp"
#include "support/text.hpp"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace orvessa;
using package_manager::PackageListEntry;

// The list line an entry stands for.
std::string line_of(const PackageListEntry& entry) {
    std::string line = "package:" + entry.source_dir + "=" + entry.package_name;
    if (entry.version_code) line += " versionCode:" + *entry.version_code;
    return line;
}

// Each package orders itself and its successor the same way from both sides, and not after it.
void check_order(const std::vector<contracts::BridgePackage>& packages) {
    for (std::size_t i = 0; i < packages.size(); ++i) {
        if (package_manager::package_sort_key(packages[i], packages[i]) != 0) std::abort();
        if (i + 1 == packages.size()) break;
        const auto forward = package_manager::package_sort_key(packages[i], packages[i + 1]);
        const auto backward = package_manager::package_sort_key(packages[i + 1], packages[i]);
        if ((forward < 0) != (backward > 0) || (forward == 0) != (backward == 0) || forward > 0) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string output = support::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));

    const auto entries = package_manager::parse_package_list(output);
    const auto package_lines = std::ranges::count_if(package_manager::trimmed_lines(output),
                                                     [](std::string_view line) { return line.starts_with("package:"); });
    if (std::cmp_greater(entries.size(), package_lines)) std::abort();

    std::vector<contracts::BridgePackage> packages;
    for (const auto& entry : entries) {
        const auto again = package_manager::parse_package_list_line(line_of(entry));
        if (!again || *again != entry) std::abort();
        if (entry.version_code && support::trim(*entry.version_code) != *entry.version_code) std::abort();
        packages.push_back(package_manager::package_from_entry(entry, {}));
        if (packages.back().source_dir != entry.source_dir || packages.back().actionable) std::abort();
    }
    std::ranges::stable_sort(packages, [](const auto& a, const auto& b) {
        return package_manager::package_sort_key(a, b) < 0;
    });
    check_order(packages);

    const contracts::BridgePackageSnapshot snapshot{"usb-VQ72SER1", std::move(packages), "2024-01-01T00:00:00Z"};
    boost::system::error_code ec;
    boost::json::parse(contracts::json_text(snapshot), ec);
    if (ec) std::abort();
    return 0;
}
