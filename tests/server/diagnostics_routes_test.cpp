// The diagnostic routes against a fake adb with a selected VQ72: over a loopback server, and
// called directly where a wait outlasts the test client's patience or is abandoned on purpose.
#include "server/diagnostics_routes.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "diagnostics/report_directories.hpp"
#include "fixtures/child_processes.hpp"
#include "fixtures/run_to_end.hpp"
#include "server/selected_vq72.hpp"

namespace orvessa::server {
namespace {

namespace asio = boost::asio;
using diagnostics::testing::report_directories_left;
using orvessa::testing::FakeAdbAnswer;
using orvessa::testing::children_of_this_process;
using testing::SelectedVq72;
using verb = http::verb;

// The tests script what a fake adb prints, writes or delays, call a diagnostic route for the
// selected device and check both the reply and what is left behind. Most requests go through the
// loopback server; two run the route's coroutine directly, to cancel it or to outwait it. For bug
// reports three things must be given back however the request ends: the adb child, the report
// directory and the single permit. Tests that interrupt a report therefore first wait until adb
// has been called, then look for leftovers.
const std::string device_path = std::string("/devices/") + SelectedVq72::id;
// The lengths are given because the text holds three zero bytes, where a plain C string would end.
// All 20 bytes must come back in the download.
const std::string zip = std::string("PK\x03\x04\x14", 5) + std::string(3, '\0') + " the archive";

using testing::shell;

// Scripts an adb that writes the report file itself. Only the start of the command is matched, as
// the path that follows is chosen by the route. Counting from 0, the arguments are -s, the serial,
// bugreport and the path, so write_file_arg 3 is the path.
FakeAdbAnswer bugreport_writing(std::string content,
                                std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    return {.args = {"-s", SelectedVq72::serial, "bugreport"},
            .prefix = true,
            .delay = delay,
            .write_file_arg = 3,
            .file_content = std::move(content)};
}

// Both steps are one string run by the device's shell, so && starts the app only if stopping it
// succeeded.
const std::vector<std::string> relaunch_command = shell(
    {"am force-stop com.orvessa.remote && am start -W -n com.orvessa.remote/.views.SplashActivity"});

TEST(FirmwareRoute, AnswersTheBuildOrAFixedConflict) {
    SelectedVq72 device;
    const auto getprop = shell({"getprop", "ro.build.display.id"});
    // The blanks and the newline around the build must be gone from the JSON below.
    device.adb.answer(getprop, " VQ72-4.2.0 \n");
    const auto reply = device.call(verb::get, device_path + "/firmware");
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_EQ(reply.body, R"({"build":"VQ72-4.2.0"})");

    // The same command now prints only white space, which counts as no build at all and gives 409
    // instead of an empty string.
    device.adb.answer(getprop, " \n");
    const auto blank = device.call(verb::get, device_path + "/firmware");
    EXPECT_EQ(blank.status, 409u);
    EXPECT_EQ(blank.body, "Could not read VQ72 firmware. Reconnect and try again.");
}

TEST(BugreportRoute, DownloadsTheZip) {
    SelectedVq72 device;
    device.adb.answer(bugreport_writing(zip));
    const auto reply = device.call(verb::post, device_path + "/bugreport");
    ASSERT_EQ(reply.status, 200u) << reply.body;
    EXPECT_EQ(reply.body, zip);
    EXPECT_EQ(reply.header("content-type"), "application/zip");
    EXPECT_EQ(reply.header("content-disposition"), "attachment; filename=\"vq72-startup.zip\"");
    EXPECT_EQ(reply.header("cache-control"), "no-store");
    EXPECT_TRUE(report_directories_left().empty());
}

TEST(BugreportRoute, TextReportIsABadGatewayAndLeavesNoDirectory) {
    SelectedVq72 device;
    // The fake does write a file here, so it is the content that makes the route answer 502.
    device.adb.answer(bugreport_writing("bugreport is not supported\n"));
    const auto reply = device.call(verb::post, device_path + "/bugreport");
    EXPECT_EQ(reply.status, 502u);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_EQ(reply.body, R"({"message":"VQ72 did not return a ZIP bug report"})");
    EXPECT_TRUE(report_directories_left().empty());
}

TEST(BugreportRoute, OneAtATimeAndFreeAgainAfterwards) {
    SelectedVq72 device;
    // Five seconds keep the first report running while the second request is made and refused.
    device.adb.answer(bugreport_writing(zip, std::chrono::seconds(5)));
    auto first = std::async(std::launch::async,
                            [&] { return device.call(verb::post, device_path + "/bugreport"); });
    // Wait until the first report is being collected.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The deadline turns a report that never starts into a failed assertion instead of an endless
    // loop.
    while (device.device_commands().empty() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(device.device_commands().empty());

    const auto second = device.call(verb::post, device_path + "/bugreport");
    EXPECT_EQ(second.status, 409u);
    EXPECT_EQ(second.body, "A bug report is already being collected. Please wait.");
    // The refusal came while the first was still running.
    EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // get() waits out the delay; the refused request must not have disturbed the first one.
    EXPECT_EQ(first.get().status, 200u);

    // Replaces the delayed answer, so the check that the permit is free again does not take
    // another five seconds.
    device.adb.answer(bugreport_writing(zip));
    EXPECT_EQ(device.call(verb::post, device_path + "/bugreport").status, 200u);
}

TEST(BugreportRoute, AbandonedRequestKillsAdbRemovesTheDirectoryAndFreesThePermit) {
    SelectedVq72 device;
    device.adb.answer(bugreport_writing(zip, std::chrono::seconds(300)));
    const auto http_request = device.direct_request(verb::post, device_path + "/bugreport");
    // No router is involved, so the test supplies the device id that would otherwise come from the
    // path. Both request objects are locals that outlive the coroutine.
    const RouteRequest request{http_request, {}, {SelectedVq72::id}, false};

    asio::io_context context;
    asio::cancellation_signal client_gone;
    bool ended = false;
    // The slot is tied to the completion handler, and co_spawn passes a signal sent through it on
    // to the coroutine. The handler sets ended whether the route returns or throws.
    asio::co_spawn(context, bugreport_route(device.state, request),
                   asio::bind_cancellation_slot(client_gone.slot(),
                                                [&](std::exception_ptr, RouteAnswer) { ended = true; }));
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The context has no thread of its own. The route advances only inside run_for, so this loop
    // drives it as well as waiting for it.
    while (device.device_commands().empty() && std::chrono::steady_clock::now() < give_up) {
        context.run_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(device.device_commands().empty());
    // With the permit taken and one directory present, the checks after the cancellation cannot
    // pass just because nothing had started.
    ASSERT_FALSE(device.state.bugreport_permit.try_acquire().has_value());
    ASSERT_EQ(report_directories_left().size(), 1u);

    // Coroutines started by co_spawn react only to terminal cancellation by default. The context
    // is not running at this moment, so the signal does not race with it.
    client_gone.emit(asio::cancellation_type::terminal);
    // Returns early once no work is left. The scripted adb would take 300 seconds, so an end
    // within 30 can only come from the cancellation.
    context.run_for(std::chrono::seconds(30));
    EXPECT_TRUE(ended);
    EXPECT_TRUE(children_of_this_process().empty());
    EXPECT_TRUE(report_directories_left().empty());
    EXPECT_TRUE(device.state.bugreport_permit.try_acquire().has_value());
}

// The same through the server: the client closes its connection while adb still runs.
TEST(BugreportRoute, ClientThatClosesItsConnectionAbandonsTheReport) {
    SelectedVq72 device;
    device.adb.answer(bugreport_writing(zip, std::chrono::seconds(300)));
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), device.server.port()});
    // Written by hand on a plain socket, because the test client would wait for the reply. The
    // zero length and the blank line complete the request, so the route starts while the socket
    // stays open.
    asio::write(socket, asio::buffer("POST " + device_path + "/bugreport HTTP/1.1\r\nHost: 127.0.0.1:38950\r\nOrigin: " +
                                     SelectedVq72::origin + "\r\nAuthorization: Bearer " + device.token +
                                     "\r\nContent-Length: 0\r\n\r\n"));
    // The condition is tested once more after the deadline, so a change during the last sleep
    // still counts.
    auto wait_until = [](auto done) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    };
    ASSERT_TRUE(wait_until([&] { return !device.device_commands().empty(); }));
    ASSERT_EQ(report_directories_left().size(), 1u);

    socket.close();
    EXPECT_TRUE(wait_until([] { return report_directories_left().empty(); }));
    EXPECT_TRUE(wait_until([] { return children_of_this_process().empty(); }));
    // The permit obtained here is a temporary that ends with the statement, leaving it free for
    // the report below.
    EXPECT_TRUE(device.state.bugreport_permit.try_acquire().has_value());
    // The bridge goes on serving.
    device.adb.answer(bugreport_writing(zip));
    EXPECT_EQ(device.call(verb::post, device_path + "/bugreport").status, 200u);
}

TEST(StartupRoutes, OutputIsStdoutThenStderrAndNotStored) {
    SelectedVq72 device;
    device.adb.answer(shell({"logcat", "-b", "all", "-d", "-t", "1200", "-v", "threadtime"}),
                      "--------- beginning of main\n", "logcat: note\n");
    const auto reply = device.call(verb::get, device_path + "/startup/logs");
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.header("cache-control"), "no-store");
    // The two streams are joined with nothing between them, and the final newline is kept.
    EXPECT_EQ(reply.body, R"({"output":"--------- beginning of main\nlogcat: note\n"})");
}

TEST(StartupRoutes, RelaunchReportingAnErrorIsABadGateway) {
    SelectedVq72 device;
    // The failure shows only in the printed text. The message keeps the inner line break, as a
    // JSON escape, and drops the last one.
    device.adb.answer(relaunch_command,
                      "Starting: Intent { cmp=com.orvessa.remote/.views.SplashActivity }\n"
                      "Error: Activity class {com.orvessa.remote/.views.SplashActivity} does not "
                      "exist.\n");
    const auto reply = device.call(verb::post, device_path + "/startup/relaunch");
    EXPECT_EQ(reply.status, 502u);
    EXPECT_EQ(reply.body,
              R"({"message":"Starting: Intent { cmp=com.orvessa.remote/.views.SplashActivity }\n)"
              R"(Error: Activity class {com.orvessa.remote/.views.SplashActivity} does not exist."})");
}

TEST(StartupRoutes, HangingDiagnosticTimesOutWithNoAdbLeft) {
    SelectedVq72 device;
    // An empty shell command matched as a prefix fits whatever shell command the route runs, so
    // the first one hangs.
    device.adb.answer({.args = shell({}), .prefix = true, .delay = std::chrono::seconds(300)});
    // Called directly: the answer comes after 20 seconds, past the test client's patience.
    const auto http_request = device.direct_request(verb::get, device_path + "/startup/context");
    const RouteRequest request{http_request, {}, {SelectedVq72::id}, false};
    // The 90 seconds are a limit for the test; the route's own timeout must end the wait well
    // before that.
    const auto answer = orvessa::testing::run_to_end(startup_context_route(device.state, request),
                                                     std::chrono::seconds(90));
    EXPECT_EQ(answer.response.result_int(), 502u);
    EXPECT_EQ(answer.response.body(), R"({"message":"Startup diagnostic command timed out"})");
    EXPECT_TRUE(children_of_this_process().empty());
}

}  // namespace
}  // namespace orvessa::server
