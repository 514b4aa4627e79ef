#pragma once

#include <string_view>

namespace orvessa::package_manager {

// The launcher app, the one package whose installed update can be removed.
inline constexpr std::string_view LAUNCHER_PACKAGE = "com.orvessa.remote";

// True for a non-empty name of only ASCII letters, digits, "." and "_", the characters of
// Android package names. adb joins its arguments into one command line for the device's shell,
// so only such names are ever passed to the device.
bool is_android_package_name(std::string_view name);

}  // namespace orvessa::package_manager
