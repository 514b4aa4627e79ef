/*
 * Builds an adb command whose environment comes from a fixed list of names rather than from
 * inheritance.
 */
#include "adb_runtime/adb_command.hpp"

#include <array>
#include <cstdlib>
#include <string_view>

namespace orvessa::adb_runtime {
namespace {

constexpr std::array<const char*, 8> passed_variables = {
    "HOME", "TMPDIR", "USERPROFILE", "LOCALAPPDATA", "APPDATA", "SystemRoot", "TEMP", "TMP"};

}  // namespace

support::ChildCommand adb_command(const std::filesystem::path& adb_path) {
    support::ChildCommand command{.program = adb_path, .args = {}, .env = {}};
    for (const char* name : passed_variables) {
        // getenv gives null for an unset variable, which is then left out rather than passed as
        // empty.
        if (const char* value = std::getenv(name)) command.env.emplace_back(name, value);
    }
    return command;
}

}  // namespace orvessa::adb_runtime
