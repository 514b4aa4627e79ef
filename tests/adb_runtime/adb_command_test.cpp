/*
 * Checks what an adb child process receives from its parent: a fixed selection of environment
 * variables and no open descriptors beyond 0, 1 and 2. Both tests run devices_long_output against
 * FakeAdb, then read back the environment or descriptors recorded for that run. The first test
 * alters this process's own environment and relies on ScopedEnvironment to put it back.
 */
#include "adb_runtime/adb_command.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "adb_runtime/adb_invocations.hpp"
#include "fixtures/fake_adb.hpp"
#include "fixtures/run_to_end.hpp"

namespace orvessa::adb_runtime {
namespace {

using orvessa::testing::run_to_end;

using Environment = std::vector<std::pair<std::string, std::string>>;

// Sets and unsets variables of this process for one test, restoring them afterwards.
class ScopedEnvironment {
public:
    void set(const std::string& name, std::optional<std::string> value) {
        // Only the first call for a name saves the old value, so setting a variable twice still
        // restores what was there before the test.
        if (!saved_.contains(name)) {
            const char* old = ::getenv(name.c_str());
            // Copied into a string because a later setenv or unsetenv may invalidate the pointer
            // from getenv.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    // Runs on an early return from a failed ASSERT as well, so a failure does not leak variables
    // into later tests.
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(AdbCommand, AdbGetsOnlyTheListedVariablesThatAreSet) {
    orvessa::testing::FakeAdb adb;  // made first: it needs this process's temporary directory
    adb.answer_devices("List of devices attached\n");
    ScopedEnvironment environment;
    // PATH and the next three variables are set but absent from the expected list: they must not
    // reach adb.
    environment.set("PATH", "/usr/bin:/bin");
    environment.set("ANDROID_ADB_SERVER_PORT", "5999");
    environment.set("ADB_TRACE", "all");
    environment.set("ANDROID_SERIAL", "SER9");
    // Set in an order other than adb's, to show that the child's order is the fixed one.
    environment.set("TMP", "/tmp/t");
    environment.set("SystemRoot", "C:\\Windows");
    environment.set("HOME", "/home/vq72");
    environment.set("TEMP", "");  // set, though empty
    // Unset so that values from the surrounding process cannot add entries to the result.
    for (const char* name : {"TMPDIR", "USERPROFILE", "LOCALAPPDATA", "APPDATA"}) {
        environment.set(name, std::nullopt);
    }
    // A vector of pairs, so the comparison covers order as well as content.
    const Environment expected{
        {"HOME", "/home/vq72"}, {"SystemRoot", "C:\\Windows"}, {"TEMP", ""}, {"TMP", "/tmp/t"}};

    const auto command = adb_command("/opt/adb");
    EXPECT_EQ(command.program, "/opt/adb");
    EXPECT_TRUE(command.args.empty());
    EXPECT_EQ(command.env, expected);

    // The checks above cover the command as built; this run shows that the child process really
    // gets that environment.
    ASSERT_TRUE(run_to_end(devices_long_output(adb.runtime())).has_value());
    const auto runs = adb.invocations();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].env, expected);
}

TEST(AdbCommand, AdbInheritsNoDescriptorBeyondTheStandardThree) {
    // Opened without close-on-exec, as a careless library might.
    const int leaked_file = ::open("/dev/null", O_RDONLY);
    int leaked_pipe[2];
    ASSERT_GE(leaked_file, 0);
    ASSERT_EQ(::pipe(leaked_pipe), 0);

    orvessa::testing::FakeAdb adb;
    adb.answer_devices("List of devices attached\n");
    // The descriptors must still be open during the run. They are closed before the assertions,
    // which may leave the test early.
    const auto output = run_to_end(devices_long_output(adb.runtime()));
    ::close(leaked_file);
    ::close(leaked_pipe[0]);
    ::close(leaked_pipe[1]);

    ASSERT_TRUE(output.has_value()) << output.error();
    const auto runs = adb.invocations();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].fds, (std::vector<int>{0, 1, 2}));
}

}  // namespace
}  // namespace orvessa::adb_runtime
