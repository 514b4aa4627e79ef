#pragma once

#include <boost/json/fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvessa::contracts {

// How an app on the device is classified.
enum class BridgePackageCategory { quillora_system_app, quillora_app, system_app, installed_app };

// The wire text of a category: "quillora-system-app", "quillora-app", "system-app",
// "installed-app".
std::string_view wire_text(BridgePackageCategory category);

// One app on the device.
struct BridgePackage {
    std::string package_name;
    std::string label;
    std::optional<std::string> version_name;
    std::optional<std::string> version_code;  // digits, but written as a string
    std::optional<std::string> source_dir;
    bool system = false;
    bool updated_system_app = false;
    bool quillora_candidate = false;
    bool actionable = false;
    BridgePackageCategory category = BridgePackageCategory::installed_app;
    std::optional<std::string> recommended_action;

    friend bool operator==(const BridgePackage&, const BridgePackage&) = default;
};

// The app list of one device.
struct BridgePackageSnapshot {
    std::string device_id;
    std::vector<BridgePackage> packages;
    std::string updated_at;

    friend bool operator==(const BridgePackageSnapshot&, const BridgePackageSnapshot&) = default;
};

// The outcome of one package action; a failed device command is reported here, not as an error.
struct BridgePackageCommandResult {
    std::string package_name;
    std::string action;
    bool ok = false;
    std::string message;
    // Written as `stdout` and `stderr`; those names are macros of <cstdio>.
    std::optional<std::string> stdout_text;
    std::optional<std::string> stderr_text;
    std::optional<BridgePackage> package;

    friend bool operator==(const BridgePackageCommandResult&,
                           const BridgePackageCommandResult&) = default;
};

boost::json::value to_json(const BridgePackage& package);
boost::json::value to_json(const BridgePackageSnapshot& snapshot);
boost::json::value to_json(const BridgePackageCommandResult& result);

}  // namespace orvessa::contracts
