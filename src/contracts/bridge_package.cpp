/*
 * Writes the app records of a device as JSON: a single app, the list of one device and the outcome
 * of an action. The list and the outcome both reuse the single-app form, so a key added there
 * shows up in all three.
 */
#include "contracts/bridge_package.hpp"

#include "contracts/json_text.hpp"

#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>

#include <utility>

namespace orvessa::contracts {

std::string_view wire_text(BridgePackageCategory category) {
    switch (category) {
        case BridgePackageCategory::quillora_system_app: return "quillora-system-app";
        case BridgePackageCategory::quillora_app: return "quillora-app";
        case BridgePackageCategory::system_app: return "system-app";
        case BridgePackageCategory::installed_app: return "installed-app";
    }
    // Undefined behaviour if reached; each new category must get a case above.
    std::unreachable();
}

// The version, source directory and recommended action become null when absent, so their keys are
// still present.
boost::json::value to_json(const BridgePackage& package) {
    return boost::json::object{
        {"packageName", package.package_name},
        {"label", package.label},
        {"versionName", boost::json::value_from(package.version_name)},
        {"versionCode", boost::json::value_from(package.version_code)},
        {"sourceDir", boost::json::value_from(package.source_dir)},
        {"system", package.system},
        {"updatedSystemApp", package.updated_system_app},
        {"quilloraCandidate", package.quillora_candidate},
        {"actionable", package.actionable},
        {"category", wire_text(package.category)},
        {"recommendedAction", boost::json::value_from(package.recommended_action)},
    };
}

// A device without apps gives an empty array for `packages`, not null.
boost::json::value to_json(const BridgePackageSnapshot& snapshot) {
    return boost::json::object{
        {"deviceId", snapshot.device_id},
        {"packages", to_json_array(snapshot.packages)},
        {"updatedAt", snapshot.updated_at},
    };
}

// A missing app is turned into null by hand, and both arms of that choice have to be JSON values
// for the expression to compile. Empty output text that is present stays an empty string, distinct
// from null.
boost::json::value to_json(const BridgePackageCommandResult& result) {
    return boost::json::object{
        {"packageName", result.package_name},
        {"action", result.action},
        {"ok", result.ok},
        {"message", result.message},
        {"stdout", boost::json::value_from(result.stdout_text)},
        {"stderr", boost::json::value_from(result.stderr_text)},
        {"package", result.package ? to_json(*result.package) : boost::json::value(nullptr)},
    };
}

}  // namespace orvessa::contracts
