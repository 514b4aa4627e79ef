#include "platform/executable_path.hpp"

#include "fixtures/temporary_directory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace orvessa::platform {
namespace {

namespace fs = std::filesystem;

// The test binary as the kernel names it.
fs::path this_executable() { return fs::canonical("/proc/self/exe"); }

TEST(ExecutablePath, NamesTheRunningExecutableAfterAnAbsoluteInvocation) {
    remember_invocation(this_executable().c_str());
    EXPECT_EQ(executable_path(), this_executable());
}

// Restores the working directory and PATH that a case changed.
class Invocation : public ::testing::Test {
protected:
    // PATH is noted before a skip, as TearDown runs after one too.
    void SetUp() override {
        const char* path = std::getenv("PATH");
        saved_path_ = path ? std::optional<std::string>(path) : std::nullopt;
        if (!ORVESSA_PLATFORM_POSIX) GTEST_SKIP() << "only the posix flavour resolves the first argument";
    }
    void TearDown() override {
        fs::current_path(saved_directory_);
        if (saved_path_) ::setenv("PATH", saved_path_->c_str(), 1);
        else ::unsetenv("PATH");
    }

private:
    fs::path saved_directory_ = fs::current_path();
    std::optional<std::string> saved_path_;
};

TEST_F(Invocation, ResolvesTheFirstArgumentAsTheShellDid) {
    const auto executable = this_executable();
    const auto directory = executable.parent_path();
    const auto name = executable.filename().string();

    // Relative to the working directory at start, which may change later.
    fs::current_path(directory);
    remember_invocation(("./" + name).c_str());
    fs::current_path("/");
    EXPECT_EQ(executable_path(), executable);

    // A bare name from PATH, skipping entries that do not hold it.
    ::setenv("PATH", ("/nonexistent:" + directory.string()).c_str(), 1);
    remember_invocation(name.c_str());
    EXPECT_EQ(executable_path(), executable);

    // A file of that name that may not be executed is passed over, as the shell does.
    const orvessa::testing::TemporaryDirectory decoy;
    std::ofstream(decoy / name) << "#!/bin/sh\n";
    ::setenv("PATH", (decoy.path().string() + ":" + directory.string()).c_str(), 1);
    remember_invocation(name.c_str());
    EXPECT_EQ(executable_path(), executable);

    // An empty PATH entry is the working directory.
    fs::current_path(directory);
    ::setenv("PATH", "/nonexistent:", 1);
    remember_invocation(name.c_str());
    EXPECT_EQ(executable_path(), executable);

    // Without PATH the system's default search path is taken, not the working directory.
    ::unsetenv("PATH");
    remember_invocation(name.c_str());
    EXPECT_EQ(executable_path(), std::nullopt);

    for (const char* unknown : {"", "no-such-program-here", "./no-such-program-here", "/"}) {
        remember_invocation(unknown);
        EXPECT_EQ(executable_path(), std::nullopt) << unknown;
    }
    remember_invocation(nullptr);
    EXPECT_EQ(executable_path(), std::nullopt);
}

}  // namespace
}  // namespace orvessa::platform
