// The bridge executable itself: run modes, the fixed port, the banner and exit statuses. Each
// test runs the binary in a network namespace of its own, so port 38950 is always free there.
#include "fixtures/bridge_process.hpp"
#include "fixtures/fake_adb.hpp"
#include "fixtures/http_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sys/wait.h>

namespace orvessa::testing {
namespace {

using namespace std::chrono_literals;
constexpr const char* banner = "Orvessa Bridge listening on http://127.0.0.1:38950";

class BridgeBinaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!can_make_net_namespaces()) GTEST_SKIP() << "needs root to make network namespaces";
        ns = std::make_unique<NetNamespace>();
    }
    HttpReply health() const {
        return ns->inside([] { return http_request(38950, boost::beast::http::verb::get, "/health"); });
    }
    std::unique_ptr<NetNamespace> ns;
};

class RunModeTest : public BridgeBinaryTest, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(RunModeTest, AnyOtherFirstArgumentServes) {
    BridgeProcess bridge{*ns, {.args = GetParam()}};
    ASSERT_TRUE(bridge.wait_for_output(banner)) << bridge.err();
    EXPECT_EQ(health().status, 200u);
}

INSTANTIATE_TEST_SUITE_P(Arguments, RunModeTest,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"--help"},
                                           std::vector<std::string>{"--discover-tvs=1"},
                                           std::vector<std::string>{"--DISCOVER-TVS"},
                                           std::vector<std::string>{"serve"},
                                           std::vector<std::string>{"x", "--discover-tvs"}));

TEST_F(BridgeBinaryTest, TakenPortExitsWithErrorAndNoBanner) {
    BridgeProcess first{*ns, {}};
    ASSERT_TRUE(first.wait_for_output(banner));

    BridgeProcess second{*ns, {}};
    const auto status = second.wait_exit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_TRUE(second.err().starts_with("Error: ")) << second.err();
    EXPECT_NE(second.err().find("Address already in use"), std::string::npos) << second.err();
    EXPECT_EQ(second.out(), "");
    // The first bridge is untouched.
    EXPECT_EQ(health().status, 200u);
}

TEST_F(BridgeBinaryTest, LogFilterHidesTheBannerButNotTheService) {
    BridgeProcess bridge{*ns, {.env = {"NO_COLOR=1", "ORVESSA_BRIDGE_LOG=warn"}}};
    // Without a banner to wait for, wait for the port instead.
    HttpReply reply;
    for (int attempt = 0; attempt < 200 && reply.status == 0; ++attempt) {
        try {
            reply = health();
        } catch (const std::exception&) {
            std::this_thread::sleep_for(20ms);
        }
    }
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(bridge.out().find("Orvessa Bridge listening"), std::string::npos);
}

TEST_F(BridgeBinaryTest, BannerCarriesColoursUnlessNoColorIsSet) {
    BridgeProcess coloured{*ns, {.env = {}}};
    ASSERT_TRUE(coloured.wait_for_output(banner));
    EXPECT_NE(coloured.out().find("\x1b["), std::string::npos);
    coloured.signal(SIGKILL);
    coloured.wait_exit();

    BridgeProcess plain{*ns, {.env = {"NO_COLOR=1"}}};
    ASSERT_TRUE(plain.wait_for_output(banner));
    EXPECT_EQ(plain.out().find("\x1b["), std::string::npos);
    EXPECT_NE(plain.out().find("orvessa_bridge::server"), std::string::npos);
}

TEST_F(BridgeBinaryTest, SigtermEndsTheProcessAtOnceByDefaultAction) {
    BridgeProcess bridge{*ns, {}};
    ASSERT_TRUE(bridge.wait_for_output(banner));
    bridge.signal(SIGTERM);
    const auto status = bridge.wait_exit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), SIGTERM);
}

TEST_F(BridgeBinaryTest, HealthFromTheCommandLineWithRealAdb) {
    BridgeProcess bridge{*ns, {}};
    ASSERT_TRUE(bridge.wait_for_output(banner));
    const auto reply = health();
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_TRUE(reply.has_no_cors());
    // Debian's adb is the development pin; the namespace has no LAN, so no prefix.
    EXPECT_NE(reply.body.find(R"("adbAvailable":true,"version":"0.2.1","platform":"macos","adbVersion":"Android Debug Bridge version )"),
              std::string::npos)
        << reply.body;
    EXPECT_EQ(reply.body.find("lanSubnetPrefix"), std::string::npos);
}

std::string command_line(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

TEST_F(BridgeBinaryTest, RestartsAtOnceWhileTheAdbServerItStartedLivesOn) {
    auto first = std::make_unique<BridgeProcess>(*ns, BridgeProcess::Options{});
    ASSERT_TRUE(first->wait_for_output(banner));
    // The device monitor's first poll makes Debian's adb start its server in the background.
    std::optional<int> adb_server;
    for (int i = 0; i < 500 && !adb_server; ++i) {
        for (int pid : ns->processes()) {
            if (command_line(pid).find("fork-server") != std::string::npos) adb_server = pid;
        }
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(adb_server.has_value()) << "adb never started its server";
    // The server holds none of the bridge's descriptors: no socket, no pipe. adb's own
    // start-up pipe (the descriptor named by --reply-fd, closed once the server listens) is
    // the only pipe it may hold beyond its standard streams.
    const auto server_command = command_line(*adb_server);
    std::string reply_fd;
    if (const auto at = server_command.find("--reply-fd "); at != std::string::npos)
        reply_fd = server_command.substr(at + 11, server_command.find(' ', at + 11) - at - 11);
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(*adb_server) + "/fd")) {
        const auto target = std::filesystem::read_symlink(fd).string();
        const auto number = fd.path().filename().string();
        EXPECT_FALSE(target.starts_with("pipe:") && std::stoi(number) > 2 && number != reply_fd)
            << target << " as " << number << " in " << server_command;
    }
    first->signal(SIGKILL);
    first->wait_exit();
    first.reset();
    ASSERT_EQ(::kill(*adb_server, 0), 0) << "the adb server should outlive the bridge";

    BridgeProcess second{*ns, {}};
    EXPECT_TRUE(second.wait_for_output(banner)) << second.err();
    EXPECT_EQ(health().status, 200u);
}

// A copy of the bridge executable with the fake adb as the Platform-Tools beside it, the way
// a release ships its pinned adb.
class BridgeBesideFakeAdb {
public:
    BridgeBesideFakeAdb() {
        std::filesystem::copy_file(bridge_binary(), dir_ / "orvessa-bridge");
        std::filesystem::create_directory_symlink(adb.root(), dir_ / "platform-tools");
    }
    std::filesystem::path binary() const { return dir_ / "orvessa-bridge"; }
    FakeAdb adb;

private:
    TemporaryDirectory dir_{"orvessa-bridge-copy-"};
};

TEST_F(BridgeBinaryTest, AdbGetsOnlyStandardDescriptorsAndTheListedVariables) {
    BridgeBesideFakeAdb copy;
    copy.adb.answer({"version"}, "Android Debug Bridge version 9.9.9\n");
    BridgeProcess bridge{*ns,
                         {.env = {"NO_COLOR=1", "PATH=/usr/bin:/bin", "HOME=/root", "ANDROID_ADB_SERVER_PORT=5038",
                                  "TMPDIR=/tmp"},
                          .binary = copy.binary()}};
    ASSERT_TRUE(bridge.wait_for_output(banner)) << bridge.err();
    const auto reply = health();
    EXPECT_NE(reply.body.find(R"("adbVersion":"Android Debug Bridge version 9.9.9")"), std::string::npos) << reply.body;

    const auto runs = copy.adb.invocations();
    ASSERT_FALSE(runs.empty());
    for (const auto& run : runs) {
        // Not the listening socket, not another child's pipe: only what the child must have.
        EXPECT_EQ(run.fds, (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(run.env, (std::vector<std::pair<std::string, std::string>>{{"HOME", "/root"}, {"TMPDIR", "/tmp"}}));
    }
}

}  // namespace
}  // namespace orvessa::testing
