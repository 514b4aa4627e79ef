#pragma once

#include "adb_runtime/adb_runtime.hpp"
#include "contracts/bridge_package.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace orvessa::package_manager {

// The actions below run `pm uninstall <name>` only after every check has passed, so a refused
// action changes nothing on the device. The result is `ok` when pm exited with status 0 and
// printed no "failure" (in any letter case); its streams are trimmed, cut to 1200 characters
// and absent when empty. A command that ran but failed is a result, not an error. Both await
// their adb runs one after another on the caller's executor.

// Uninstalls a user-installed app (category installed-app); the maker's apps and system apps
// are refused.
boost::asio::awaitable<std::expected<contracts::BridgePackageCommandResult, std::string>>
uninstall_user_package(adb_runtime::AdbRuntime runtime, std::string serial, std::string package_name);

// Removes the installed update of the launcher (support::launcher_package), leaving its factory
// version; refused for any
// other name (compared exactly) and when the launcher has no update. The result carries the
// launcher as read again afterwards, absent when that read fails.
boost::asio::awaitable<std::expected<contracts::BridgePackageCommandResult, std::string>>
restore_factory_quillora(adb_runtime::AdbRuntime runtime, std::string serial, std::string package_name);

}  // namespace orvessa::package_manager
