/*
 * Probes fake ADB endpoints on the addresses of a test LAN and checks which of them are reported
 * as devices. Each endpoint has a fixed answer and records what it receives; the header of the
 * answer decides the result. Afterwards the recorded bytes show what the probe sent.
 */
#include "discovery/probe_adb.hpp"

#include "discovery/adb_handshake.hpp"
#include "discovery/discovery_lan.hpp"

#include <gtest/gtest.h>

namespace orvessa::discovery {
namespace {

using testing::adb_header;
using testing::DiscoveryLan;
using testing::FakeAdbEndpoint;

TEST(ProbeAdb, ReportsEndpointsThatAnswerLikeAnAdbDevice) {
    if (!orvessa::testing::can_make_net_namespaces()) GTEST_SKIP() << "needs network namespaces";
    DiscoveryLan lan({"192.168.77.10/24", "192.168.77.11/24", "192.168.77.12/24", "192.168.77.13/24",
                      "192.168.77.14/24"});
    struct Case {
        const char* host;
        std::optional<DiscoveryResult> expected;
    } cases[] = {
        {"192.168.77.10", DiscoveryResult{"192.168.77.10", "5555", "ADB device 192.168.77.10", "ADB-DEVICE"}},
        {"192.168.77.11", DiscoveryResult{"192.168.77.11", "5555", "ADB device 192.168.77.11", "ADB-DEVICE"}},
        {"192.168.77.12", std::nullopt},  // wrong magic
        {"192.168.77.13", std::nullopt},  // closes after part of a header
        {"192.168.77.14", std::nullopt},  // nothing listens
        {"192.168.+77.10", std::nullopt}, // not an address; never looked up as a name
    };
    lan.ns().inside([&] {
        FakeAdbEndpoint auth("192.168.77.10", adb_header("AUTH", 0xB7ABAABE) + std::string(20, 'x'));
        FakeAdbEndpoint cnxn("192.168.77.11", adb_header("CNXN", 0xB1A7B1BC) + "device::ro.product.name=x");
        // The same value passes with CNXN above but not with AUTH: the magic has to fit its
        // command.
        FakeAdbEndpoint wrong("192.168.77.12", adb_header("AUTH", 0xB1A7B1BC));
        FakeAdbEndpoint short_answer("192.168.77.13", adb_header("AUTH", 0xB7ABAABE).substr(0, 10));
        for (const auto& c : cases) {
            SCOPED_TRACE(c.host);
            EXPECT_EQ(lan.run([&] { return probe_adb(c.host); }), c.expected);
        }
        const auto& message = adb_connect_message();
        const std::vector<std::string> sent{std::string(message.begin(), message.end())};
        // Each of the two endpoints must have received the connect message once and nothing else,
        // even the one that answered with AUTH.
        EXPECT_EQ(auth.received(), sent);
        EXPECT_EQ(cnxn.received(), sent);
    });
}

}  // namespace
}  // namespace orvessa::discovery
