/*
 * Builds the argument lists that the package tests script into a `FakeAdb` and later compare with
 * what it recorded. The command builders all go through `shell`, so the device selection stays the
 * same for scripting and checking.
 */
#pragma once

#include <string>
#include <vector>

#include "fixtures/fake_adb.hpp"

namespace orvessa::package_manager::testing {

// Has to be the serial that tests pass to the code under test, as it is part of the command lines.
inline constexpr const char* SERIAL = "VQ72SER1";

// The command line `adb -s SERIAL shell <words...>`.
inline std::vector<std::string> shell(std::vector<std::string> words) {
    std::vector<std::string> args{"-s", SERIAL, "shell"};
    args.insert(args.end(), words.begin(), words.end());
    return args;
}

// Without `extra` this lists all packages; a name added at the end makes pm filter by substring.
inline std::vector<std::string> list_command(std::vector<std::string> extra = {}) {
    auto words = std::vector<std::string>{"pm", "list", "packages", "-f", "--show-versioncode"};
    words.insert(words.end(), extra.begin(), extra.end());
    return shell(std::move(words));
}

inline std::vector<std::string> dumpsys_command(const std::string& name) {
    return shell({"dumpsys", "package", name});
}

inline std::vector<std::string> uninstall_command(const std::string& name) {
    return shell({"pm", "uninstall", name});
}

// True when the fake adb ran a command line whose words include `word`.
inline bool ran_with(const orvessa::testing::FakeAdb& adb, const std::string& word) {
    for (const auto& invocation : adb.invocations()) {
        for (const auto& arg : invocation.args) {
            // Compares whole arguments, so a word that is merely part of a longer argument does
            // not count.
            if (arg == word) return true;
        }
    }
    return false;
}

}  // namespace orvessa::package_manager::testing
