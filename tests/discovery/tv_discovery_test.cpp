/*
 * Runs the bridge binary with --discover-tvs inside network namespaces and checks its exit status,
 * its standard output and its standard error. Fake devices are started in the same namespace
 * first, so that the bridge finds them by mDNS, SSDP and host probes as it would on a real LAN.
 * The result is one JSON line on standard output; progress is drawn on standard error, and only if
 * that is a terminal. A route set up beforehand tells the bridge which address is its own.
 */
#include "discovery/tv_discovery.hpp"

#include "discovery/discovery_lan.hpp"
#include "fixtures/bridge_process.hpp"
#include "fixtures/fake_http_server.hpp"
#include "fixtures/pseudo_terminal.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <sys/wait.h>

namespace orvessa::discovery {
namespace {

using orvessa::testing::BridgeProcess;
using orvessa::testing::FakeHttpServer;
using orvessa::testing::NetNamespace;
using orvessa::testing::PseudoTerminal;
using orvessa::testing::RecordedRequest;
using orvessa::testing::Reply;
using testing::adb_header;
using testing::DiscoveryLan;
using testing::FakeAdbEndpoint;
using testing::FakeSsdpResponder;
using testing::SsdpReply;

// The route the system would use towards the outside, so that the LAN address is learnt. The
// route is only consulted: connecting a UDP socket sends nothing.
void route_outside_via(const NetNamespace& ns, const std::string& source) {
    // The kernel accepts src only for an address the namespace already holds, so the address has
    // to be added first. The destination is a range reserved for documentation. A failed assertion
    // leaves only this helper, and the calling test goes on.
    const auto command = "ip -n " + ns.name() + " route add 192.0.2.0/24 dev lo src " + source + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

// The status stays -1 if the process did not exit by itself, which matches neither the 0 nor the 1
// that the tests expect.
struct Exit {
    int status = -1;
    std::string out;
    std::string err;
};

Exit run_tv_mode(const NetNamespace& ns, std::vector<std::string> args = {"--discover-tvs"}) {
    BridgeProcess::Options options;
    options.args = std::move(args);
    BridgeProcess bridge(ns, std::move(options));
    const auto status = bridge.wait_exit(std::chrono::minutes(3));
    // No status within three minutes, or an end by a signal, gives the default Exit; WEXITSTATUS
    // means something only after WIFEXITED.
    if (!status || !WIFEXITED(*status)) return {};
    return {WEXITSTATUS(*status), bridge.out(), bridge.err()};
}

// The two messages separate having no usable LAN address from having one that is not private. A
// link-local 169.254 address counts as none. The private block runs from 172.16 to 172.31, so
// 172.15 and 172.32 test its two edges from outside.
TEST(TvDiscoveryMode, RefusesWithoutAPrivateLan) {
    if (!orvessa::testing::can_make_net_namespaces()) GTEST_SKIP() << "needs network namespaces";
    const std::string no_lan = "Error: \"No active IPv4 LAN\"\n";
    const std::string not_private = "Error: \"TV discovery needs a private home network\"\n";
    struct Case {
        const char* address;  // none: loopback only
        std::string err;
    } cases[] = {
        {nullptr, no_lan},
        {"169.254.10.20/16", no_lan},
        {"100.64.0.5/24", not_private},
        {"172.15.1.5/24", not_private},
        {"172.32.1.5/24", not_private},
        {"203.0.113.9/24", not_private},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address ? c.address : "loopback only");
        // A new namespace for each case keeps the address and route of the previous one from
        // deciding the result.
        NetNamespace ns;
        if (c.address) {
            ns.add_address(c.address);
            std::string source = c.address;
            route_outside_via(ns, source.substr(0, source.find('/')));
        }
        const auto exit = run_tv_mode(ns);
        EXPECT_EQ(exit.status, 1);
        EXPECT_EQ(exit.err, c.err);
        EXPECT_EQ(exit.out, "");
    }
}

// One device is seen by several methods, one is listed under two sources, and others answer but
// must be left out, so this covers merging, filtering and sorting in a single run.
TEST(TvDiscoveryMode, PrintsTheTvPlatformsOfTheLanAsOneLine) {
    if (!orvessa::testing::can_make_net_namespaces()) GTEST_SKIP() << "needs network namespaces";
    DiscoveryLan lan({"192.168.77.10/24", "192.168.77.23/24", "192.168.77.30/24", "192.168.77.31/24",
                      "192.168.77.40/24", "192.168.77.41/24", "192.168.77.9/24"});
    // Host 10 thereby becomes the bridge's own address, from which it derives the 192.168.77
    // network to scan.
    route_outside_via(lan.ns(), "192.168.77.10");
    const auto description = [](const std::string& fields) {
        return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>" + fields +
               "</device></root>";
    };
    // The extra headers go before LOCATION and must carry their own CRLF.
    const auto answer = [](const std::string& location, const std::string& extra = "") {
        return "HTTP/1.1 200 OK\r\n" + extra + "LOCATION: " + location + "\r\n\r\n";
    };
    // The body is captured by value because the handler outlives this call; it is returned for
    // every request, whatever the path.
    const auto serve = [](const std::string& address, unsigned short port, std::string body) {
        return std::make_unique<FakeHttpServer>([body](const RecordedRequest&) { return Reply{.body = body}; }, address,
                                                port);
    };
    // The servers and responders are created inside the namespace so that their sockets bind to
    // its addresses.
    const auto exit = lan.ns().inside([&] {
        // Holds the servers until the lambda returns, which is after the bridge has exited.
        std::vector<std::unique_ptr<FakeHttpServer>> servers;
        // A Roku seen by mDNS, SSDP and the probe, a Samsung TV, a Denon and a Symcon (not TVs).
        servers.push_back(serve("192.168.77.23", 8060,
                                "<device-info><serial-number>YX1</serial-number><friendly-device-name>Probe Roku</friendly-device-name></device-info>"));
        // Same host as above with another name and port; the expected output shows that neither
        // replaces the mDNS entry.
        servers.push_back(serve("192.168.77.23", 9080, description("<friendlyName>Den Roku</friendlyName><manufacturer>Roku, Inc.</manufacturer><modelName>Ultra</modelName>")));
        servers.push_back(serve("192.168.77.31", 7676, description("<friendlyName>[TV] Lounge</friendlyName><manufacturer>Samsung Electronics</manufacturer><modelName>QE65 TV</modelName>")));
        servers.push_back(serve("192.168.77.30", 49152, description("<manufacturer>Denon</manufacturer><modelName>AVR</modelName>")));
        FakeSsdpResponder responder({
            {"192.168.77.23", answer("http://192.168.77.23:9080/")},
            {"192.168.77.31", answer("http://192.168.77.31:7676/dmr")},
            {"192.168.77.30", answer("http://192.168.77.30:49152/desc.xml")},
            {"192.168.77.10", answer("http://192.168.77.10:3777/", "SERVER: IP-Symcon\r\n")},
        });
        // This endpoint answers with AUTH and the next one with CNXN; both replies are enough to
        // be listed as ADB-DEVICE.
        FakeAdbEndpoint adb("192.168.77.40", adb_header("AUTH", 0xB7ABAABE));
        // An Android TV with network debugging on, and mDNS names for it, the Roku and an Apple TV.
        FakeAdbEndpoint android_tv("192.168.77.41", adb_header("CNXN", 0xB1A7B1BC));
        const std::string services = R"([
            {"type":"_roku._tcp.local.","instance":"Roku by mDNS","host":"roku.local.","port":8060,
             "addresses":["192.168.77.23"],"txt":{}},
            {"type":"_androidtvremote2._tcp.local.","instance":"Shield","host":"shield.local.","port":6466,
             "addresses":["192.168.77.41"],"txt":{}},
            {"type":"_mediaremotetv._tcp.local.","instance":"Apple TV","host":"atv.local.","port":49152,
             "addresses":["192.168.77.9"],"txt":{}}])";
        BridgeProcess::Options publisher;
        publisher.binary = "/usr/bin/python3";
        publisher.args = {"-u", ORVESSA_SOURCE_DIR "/tests/fixtures/mdns_publisher.py", "192.168.77.10", services};
        publisher.env = {"PYTHONDONTWRITEBYTECODE=1"};
        BridgeProcess responder_mdns(lan.ns(), std::move(publisher));
        // The scan must not start before the publisher is ready, or its names could be missed. The
        // empty Exit has status -1 and so fails the first check below.
        if (!responder_mdns.wait_for_output("READY", std::chrono::seconds(30))) return Exit{};
        // The words after the option must not change the result.
        return run_tv_mode(lan.ns(), {"--discover-tvs", "further", "arguments"});
    });
    EXPECT_EQ(exit.status, 0) << exit.err;
    EXPECT_EQ(exit.err, "");
    // Host 23 appears once, with its mDNS name, though SSDP and the probe offer others. Host 31 is
    // listed with port 80, not with the 7676 of its description. Host 41 appears twice, because
    // its sources differ, and its port 5555 comes before 6466. Hosts 9, 10 and 30 are found but
    // are not among the sources this mode shows.
    EXPECT_EQ(exit.out,
              R"([{"ip":"192.168.77.23","port":"8060","name":"Roku by mDNS","source":"ROKU"},)"
              R"({"ip":"192.168.77.31","port":"80","name":"[TV] Lounge","source":"SAMSUNG-TV"},)"
              R"({"ip":"192.168.77.40","port":"5555","name":"ADB device 192.168.77.40","source":"ADB-DEVICE"},)"
              R"({"ip":"192.168.77.41","port":"5555","name":"ADB device 192.168.77.41","source":"ADB-DEVICE"},)"
              R"({"ip":"192.168.77.41","port":"6466","name":"Shield","source":"ANDROID-TV"}])"
              "\n");
}

// The TV mode run with standard error, and when asked standard output too, on a
// pseudo-terminal: its exit, what went to the file of standard output, and what the terminal
// received.
Exit run_tv_mode_at_terminal(const NetNamespace& ns, std::vector<std::string> env, bool output_too = false) {
    // Declared before the bridge, so that the terminal is still open while the process writes to
    // it.
    PseudoTerminal terminal;
    BridgeProcess::Options options;
    options.args = {"--discover-tvs"};
    options.env = std::move(env);
    options.standard_error = terminal.terminal();
    if (output_too) options.standard_output = terminal.terminal();
    BridgeProcess bridge(ns, std::move(options));
    const auto status = bridge.wait_exit(std::chrono::minutes(3));
    // Read after the exit, so that the text includes the last drawing and what follows it.
    auto drawn = terminal.read_all();
    if (!status || !WIFEXITED(*status)) return {};
    // The err field holds all the terminal received, which includes the result if standard output
    // went there too.
    return {WEXITSTATUS(*status), bridge.out(), std::move(drawn)};
}

// A final line break adds no empty entry: "a\nb\n" gives two lines, and an empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The same LAN is scanned with standard error on a capable terminal, on a dumb one and in a file.
// The result must be the same each time, and only the progress may differ.
TEST(TvDiscoveryMode, ShowsTheScanOnATerminalOnly) {
    if (!orvessa::testing::can_make_net_namespaces()) GTEST_SKIP() << "needs network namespaces";
    DiscoveryLan lan({"192.168.77.10/24", "192.168.77.23/24", "192.168.77.40/24"});
    route_outside_via(lan.ns(), "192.168.77.10");
    const std::string result =
        R"([{"ip":"192.168.77.23","port":"8060","name":"Probe Roku","source":"ROKU"},)"
        R"({"ip":"192.168.77.40","port":"5555","name":"ADB device 192.168.77.40","source":"ADB-DEVICE"}])"
        "\n";
    // Every host probed by both TV probes, and the two devices found.
    const std::string final_state = "Scanning 192.168.77.1-254: done; 508/508 host probes; 2 found";
    lan.ns().inside([&] {
        FakeHttpServer roku(
            [](const RecordedRequest&) {
                return Reply{.body = "<device-info><serial-number>YX1</serial-number>"
                                     "<friendly-device-name>Probe Roku</friendly-device-name></device-info>"};
            },
            "192.168.77.23", 8060);
        FakeAdbEndpoint adb("192.168.77.40", adb_header("CNXN", 0xB1A7B1BC));

        // Redrawn in place: the last drawing is the final state, and the line is erased before
        // the result comes, also when the result goes to the same terminal (a run by hand).
        struct Redrawn {
            std::vector<std::string> env;
            bool colour;
            bool output_too;
        } redrawn[] = {
            {{"TERM=xterm-256color"}, true, false},
            {{"TERM=xterm-256color", "NO_COLOR=1"}, false, true},
        };
        const std::string cyan = "\x1b[36m";
        for (const auto& c : redrawn) {
            // The last setting tells the rows apart: TERM for the coloured one, NO_COLOR for the
            // plain one.
            SCOPED_TRACE(c.env.back());
            const auto exit = run_tv_mode_at_terminal(lan.ns(), c.env, c.output_too);
            EXPECT_EQ(exit.status, 0);
            // With both streams on the terminal the file of standard output stays empty, and the
            // result is looked for in err instead.
            EXPECT_EQ(exit.out, c.output_too ? "" : result);
            // A drawing starts with a carriage return and ends by erasing the rest of the line, so
            // a shorter text leaves nothing of a longer one before it. The colour is reset before
            // that erase.
            const auto last_drawing = c.colour ? "\r" + cyan + final_state + "\x1b[0m\x1b[K" : "\r" + final_state + "\x1b[K";
            // The second return and erase clear the final state, so a result on the same terminal
            // starts on an empty line.
            const auto end = last_drawing + "\r\x1b[K" + (c.output_too ? result : "");
            EXPECT_TRUE(exit.err.starts_with("\r")) << exit.err;
            EXPECT_TRUE(exit.err.ends_with(end)) << exit.err;
            // No line break on the terminal but the result's own.
            EXPECT_EQ(exit.err.find('\n'), c.output_too ? exit.err.size() - 1 : std::string::npos);
            EXPECT_EQ(exit.err.find(cyan) != std::string::npos, c.colour);
        }

        // A dumb terminal gets no escape sequence and no redrawing: at most a line for the start
        // and one for the end of each of the three methods, the last one the final state.
        const auto dumb = run_tv_mode_at_terminal(lan.ns(), {"TERM=dumb"});
        EXPECT_EQ(dumb.status, 0);
        EXPECT_EQ(dumb.out, result);
        // Return and escape are the two characters that all redrawing and colouring depend on.
        EXPECT_EQ(dumb.err.find_first_of("\r\x1b"), std::string::npos) << dumb.err;
        EXPECT_TRUE(dumb.err.ends_with("\n")) << dumb.err;
        const auto lines = lines_of(dumb.err);
        // Stops here if nothing was written, since back() on an empty vector is undefined.
        ASSERT_FALSE(lines.empty());
        EXPECT_LE(lines.size(), 4u);
        EXPECT_EQ(lines.back(), final_state);
        for (const auto& line : lines) EXPECT_TRUE(line.starts_with("Scanning 192.168.77.1-254: ")) << line;

        // Standard error in a file: nothing there, whatever the terminal settings.
        const auto piped = run_tv_mode(lan.ns());
        EXPECT_EQ(piped.status, 0);
        EXPECT_EQ(piped.out, result);
        EXPECT_EQ(piped.err, "");
        BridgeProcess::Options xterm;
        xterm.args = {"--discover-tvs"};
        xterm.env = {"TERM=xterm-256color"};
        // Started by hand because run_tv_mode takes no environment. It shows that a capable TERM
        // alone does not turn the progress on.
        BridgeProcess in_file(lan.ns(), std::move(xterm));
        ASSERT_TRUE(in_file.wait_exit(std::chrono::minutes(3)));
        EXPECT_EQ(in_file.out(), result);
        EXPECT_EQ(in_file.err(), "");
    });
}

TEST(TvDiscoveryMode, FailureLineOnATerminalComesAlone) {
    if (!orvessa::testing::can_make_net_namespaces()) GTEST_SKIP() << "needs network namespaces";
    // The namespace gets no address and no route, so the run fails before there is a network to
    // scan.
    NetNamespace ns;
    const auto exit = run_tv_mode_at_terminal(ns, {"TERM=xterm-256color"});
    EXPECT_EQ(exit.status, 1);
    // The whole terminal text is compared, so even a carriage return or an erase sequence around
    // the error line would fail.
    EXPECT_EQ(exit.err, "Error: \"No active IPv4 LAN\"\n");
    EXPECT_EQ(exit.out, "");
}

}  // namespace
}  // namespace orvessa::discovery
