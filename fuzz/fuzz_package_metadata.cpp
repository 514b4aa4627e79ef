// The output of `dumpsys package <name>` (made valid UTF-8 first, as the adb runner does)
// read into package metadata, then the records built from it for the launcher, another
// Quillora app, a package of a system partition and a user-installed app, and their wire text.
//
// Checks: the version code is one non-empty word; a package flagged as an updated system app
// is a system app; only the updated launcher is actionable; the wire text is JSON.
#include "contracts/bridge_package.hpp"
#include "contracts/json_text.hpp"
#include "package_manager/package_classification.hpp"
#include "package_manager/package_metadata.hpp"
#include "support/product.hpp"
#include "support/text.hpp"

#include <boost/json/parse.hpp>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace orvessa;
using package_manager::PackageListEntry;

const std::array<PackageListEntry, 4> listed{{
    {"/data/app/~~r==/com.orvessa.remote-1==/base.apk", std::string(support::launcher_package), "200"},
    {"/data/app/e/base.apk", "com.orvessa.extra", "9"},
    {"/system/priv-app/Settings/Settings.apk", "com.android.settings", "34"},
    {"/data/app/u/base.apk", "org.user.app", std::nullopt},
}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string output = support::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto metadata = package_manager::parse_package_metadata(output);

    if (const auto& code = metadata.version_code) {
        if (code->empty() || code->find_first_of(" \t") != std::string::npos || support::trim(*code) != *code) {
            std::abort();
        }
    }
    if (metadata.version_name && support::trim(*metadata.version_name) != *metadata.version_name) std::abort();
    if (metadata.updated_system_app && !metadata.system) std::abort();

    for (const auto& entry : listed) {
        const auto package = package_manager::package_from_entry(entry, metadata);
        const bool launcher = entry.package_name == support::launcher_package;
        if (package.actionable != (launcher && metadata.updated_system_app)) std::abort();
        if (package.recommended_action.has_value() != package.actionable) std::abort();
        if (package.version_code != (metadata.version_code ? metadata.version_code : entry.version_code)) std::abort();
        boost::system::error_code ec;
        boost::json::parse(contracts::json_text(package), ec);
        if (ec) std::abort();
    }
    return 0;
}
