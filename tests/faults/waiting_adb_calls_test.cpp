// Many requests whose adb hangs: each waits for its child on its connection's own task, so the
// waits hold no thread, /health is served meanwhile, and a client that leaves takes its child
// with it.
#include "faults/eventually.hpp"
#include "faults/limited_adb.hpp"
#include "fixtures/fake_adb.hpp"
#include "fixtures/http_client.hpp"
#include "fixtures/process_resources.hpp"
#include "fixtures/server_harness.hpp"
#include "server/build_router.hpp"
#include "faults/page_origin.hpp"
#include "adb_runtime/adb_child_slots.hpp"
#include "support/bridge_busy.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/system/system_error.hpp>
#include <boost/beast/http/string_body.hpp>
#include <gtest/gtest.h>


#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace orvessa::faults {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace std::chrono_literals;
using asio::ip::tcp;
using testing::resources_of;

constexpr const char* waiting_serial = "VQ72SER1";
constexpr const char* waiting_device_id = "vq72-usb-VQ72SER1";
const std::vector<std::string> waiting_list_packages_args{"-s", waiting_serial, "shell", "pm", "list", "packages", "-f",
                                                  "--show-versioncode"};

// A request sent on a connection of its own, its answer read later. The client needs no thread
// while the bridge works on it, so the process's threads are the bridge's alone. Its I/O runs on
// `io` in the caller's thread, through the reactor, so that a signal arriving meanwhile
// (EINTR) is retried instead of failing a blocking call.
class SentRequest {
public:
    SentRequest(asio::io_context& io, unsigned short port, const std::string& method, const std::string& target,
                const std::string& token)
        : io_(io), socket_(io),
          request_(method + " " + target + " HTTP/1.1\r\nHost: " + testing::bridge_host + "\r\nOrigin: " + origin +
                   "\r\nAuthorization: Bearer " + token + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n") {
        boost::system::error_code failed;
        socket_.async_connect({asio::ip::make_address_v4("127.0.0.1"), port}, [&](boost::system::error_code ec) {
            failed = ec;
            if (!ec) asio::async_write(socket_, asio::buffer(request_), [&](boost::system::error_code wec, std::size_t) { failed = wec; });
        });
        run();
        if (failed) throw boost::system::system_error(failed);
    }

    http::response<http::string_body> answer() {
        boost::beast::flat_buffer buffer;
        http::response<http::string_body> response;
        boost::system::error_code failed = asio::error::timed_out;
        http::async_read(socket_, buffer, response, [&](boost::system::error_code ec, std::size_t) { failed = ec; });
        run();
        if (failed) throw boost::system::system_error(failed);
        return response;
    }

    void close() { socket_.close(); }

private:
    // An answer that never comes fails the test instead of blocking it.
    void run() {
        io_.restart();
        io_.run_for(std::chrono::seconds(120));
    }

    asio::io_context& io_;
    tcp::socket socket_;
    std::string request_;
};

class WaitingAdbCalls : public ::testing::Test {
protected:
    explicit WaitingAdbCalls(std::chrono::milliseconds shell_timeout)
        : state(limited(adb, {.version_timeout = 30s, .devices_timeout = 30s, .shell_timeout = shell_timeout}),
                security::OriginPolicy::from_values(std::nullopt, std::nullopt)),
          server(server::build_router_with_state(state)) {
        adb.answer({"version"}, "Android Debug Bridge version 1.0.41\n");
        adb.answer_devices(std::string("List of devices attached\n") + waiting_serial +
                           " device usb:1-1 product:vq72 model:VQ72_Remote device:vq72 transport_id:3\n");
        // `pm list packages` hangs until the bridge kills it.
        adb.answer({.args = waiting_list_packages_args, .delay = 600s});
        token = state.sessions.issue_token()->token;
        EXPECT_TRUE(state.sessions.select_device(waiting_device_id, waiting_serial));
        // One request per server thread sets up its event loop's descriptors on first use.
        for (int i = 0; i < 2; ++i) EXPECT_EQ(health().status, 200u);
    }

    testing::HttpReply health() const { return server.request(http::verb::get, "/health"); }

    std::size_t hung_listings() const {
        const auto runs = adb.invocations();
        return static_cast<std::size_t>(
            std::ranges::count(runs, waiting_list_packages_args, &testing::Invocation::args));
    }

    testing::FakeAdb adb;
    server::BridgeState state;
    testing::ServerHarness server;
    std::string token;
    asio::io_context io;
    const std::string packages_target = std::string("/devices/") + waiting_device_id + "/packages";
};

// Long enough that all the listings are started and waiting before the first is killed, even
// when 64 fake adbs start at once on a loaded machine.
class ManyWaitingListings : public WaitingAdbCalls {
protected:
    ManyWaitingListings() : WaitingAdbCalls(30s) {}
};

TEST_F(ManyWaitingListings, HoldNoThreadAndLeaveHealthServed) {
    constexpr std::size_t waiting = 64;
    constexpr std::size_t running = adb_runtime::max_adb_device_commands;
    const auto start = resources_of();

    std::vector<std::unique_ptr<SentRequest>> listings;
    for (std::size_t i = 0; i < waiting; ++i) {
        listings.push_back(std::make_unique<SentRequest>(io, server.port(), "GET", packages_target, token));
    }
    // As many run as the cap on device commands allows; the others wait for a slot.
    ASSERT_TRUE(eventually([&] { return hung_listings() == running; })) << hung_listings() << " listings started";
    ASSERT_TRUE(eventually([&] { return resources_of().children.size() == running; }))
        << resources_of().children.size() << " children";

    // Every listing waits, on its child or for a slot, and none of them on a thread.
    EXPECT_EQ(resources_of().threads, start.threads);
    const auto reply = health();
    EXPECT_EQ(reply.status, 200u);
    EXPECT_NE(reply.body.find("\"adbAvailable\":true"), std::string::npos) << reply.body;
    // Answered while every hung child still waited for its time-out.
    EXPECT_EQ(resources_of().children.size(), running);
    EXPECT_EQ(hung_listings(), running);
    EXPECT_EQ(resources_of().threads, start.threads);

    // Those that ran were cut at their time-out. Those whose time-out passed while they waited
    // were told that the bridge is busy; one whose slot came at the very end ran and was cut.
    std::size_t cut = 0;
    for (auto& listing : listings) {
        const auto answer = listing->answer();
        if (answer.result_int() == 409u) {
            EXPECT_EQ(answer.body(), "Could not list packages on selected VQ72");
            ++cut;
        } else {
            EXPECT_EQ(answer.result_int(), support::bridge_busy_status);
            EXPECT_EQ(answer.body(), support::bridge_busy_message);
        }
    }
    EXPECT_GE(cut, running);
    EXPECT_TRUE(eventually([] { return resources_of().children.empty(); }));
    EXPECT_EQ(resources_of().threads, start.threads);
}

// Far beyond the wait below: only the client's leaving can end the child that soon.
class AbandonedWaits : public WaitingAdbCalls {
protected:
    AbandonedWaits() : WaitingAdbCalls(600s) {}
};

TEST_F(AbandonedWaits, ClientThatClosesItsConnectionEndsThePackageRoutesAdb) {
    const std::string restore_target =
        std::string("/devices/") + waiting_device_id + "/packages/com.orvessa.remote/restore-factory";
    adb.answer({.args = {"-s", waiting_serial, "shell", "dumpsys", "package", "com.orvessa.remote"}, .delay = 600s});
    const auto start = resources_of();

    SentRequest listing(io, server.port(), "GET", packages_target, token);
    ASSERT_TRUE(eventually([&] { return hung_listings() == 1; }));
    ASSERT_TRUE(eventually([] { return resources_of().children.size() == 1; }));
    listing.close();
    EXPECT_TRUE(eventually([] { return resources_of().children.empty(); }))
        << resources_of().children.size() << " children, " << resources_of().zombies << " zombies";

    // A POST route the same way: its first device command hangs, then the client leaves.
    const auto runs_before = adb.invocations().size();
    SentRequest restore(io, server.port(), "POST", restore_target, token);
    // Its refresh (`devices -l`) and then the hung dumpsys.
    ASSERT_TRUE(eventually([&] { return adb.invocations().size() == runs_before + 2; }));
    ASSERT_TRUE(eventually([] { return resources_of().children.size() == 1; }));
    restore.close();
    EXPECT_TRUE(eventually([] { return resources_of().children.empty(); }))
        << resources_of().children.size() << " children, " << resources_of().zombies << " zombies";
    EXPECT_EQ(resources_of().threads, start.threads);
    // Served as before once the clients are gone.
    EXPECT_EQ(health().status, 200u);
}

}  // namespace
}  // namespace orvessa::faults
