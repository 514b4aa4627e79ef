/*
 * Checks the text rules for SSDP answers on plain strings: splitting an answer into headers,
 * turning a LOCATION value into a normalized URL, and deriving a discovery result from the headers
 * and the sender's address. The tests go from the smallest step to the whole, and the last two
 * walk tables of cases under a trace that names the failing row. One rule links those two: a
 * location is of use only if its host is the address the answer came from.
 */
#include "discovery/ssdp_answers.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvessa::discovery {
namespace {

// Of the seven lines in the input, four are headers. The status line, the empty line and the line
// without a colon drop out, and the empty line does not end the reading, since USN after it still
// counts. Bare LF endings and a last line with no ending are accepted too.
TEST(SsdpHeaders, SplitsLinesAndKeepsNamesUntrimmed) {
    const auto headers = ssdp_headers(
        "HTTP/1.1 200 OK\r\nLOCATION:  http://a/x:y \r\nServer :ignored\nst:\r\r\n\r\nno colon here\nUSN:uuid:1");
    ASSERT_EQ(headers.size(), 4u);
    EXPECT_EQ(headers[0].name, "LOCATION");
    // The name ends at the first colon, so the later colons of the URL stay in the value, while
    // the blanks around the value are removed.
    EXPECT_EQ(headers[0].value, "http://a/x:y");
    // The blank stays in the name, so this header is not taken for SERVER; the "blank before
    // colon" row of the identity test shows the effect.
    EXPECT_EQ(headers[1].name, "Server ");
    EXPECT_EQ(headers[2].name, "st");
    EXPECT_EQ(headers[2].value, "");  // one CR is removed, the other is white space
    EXPECT_EQ(headers[3].name, "USN");
    EXPECT_EQ(headers[3].value, "uuid:1");
}

// A port survives only if it differs from the default of its scheme: 80 vanishes under http but
// stays under https, where 443 vanishes. An empty port counts as none, and 65536 is refused
// because it does not fit 16 bits.
TEST(SsdpLocation, ParsesNormalisesAndChecksTheSender) {
    const support::Ipv4Address sender{192, 168, 77, 20};
    // A value can parse and still not point at the sender: a host name is not accepted in place of
    // the address, and a user or password spoils even the right address. Where parses is false,
    // the fields after it are not compared.
    struct Case {
        const char* value;
        bool parses;
        std::string normalized;
        std::optional<std::uint16_t> port;
        bool points_at_sender;
    } cases[] = {
        {"http://192.168.77.20:8080/desc.xml", true, "http://192.168.77.20:8080/desc.xml", 8080, true},
        {"HTTP://192.168.77.20:80/a/../desc.xml", true, "http://192.168.77.20/desc.xml", std::nullopt, true},
        {"http://192.168.77.20", true, "http://192.168.77.20/", std::nullopt, true},
        {"https://192.168.77.20:443/", true, "https://192.168.77.20/", std::nullopt, true},
        {"https://192.168.77.20:80/", true, "https://192.168.77.20:80/", 80, true},
        {"http://192.168.77.20:/x", true, "http://192.168.77.20/x", std::nullopt, true},
        {"http://192.168.77.21/desc.xml", true, "http://192.168.77.21/desc.xml", std::nullopt, false},
        {"http://tv.local/desc.xml", true, "http://tv.local/desc.xml", std::nullopt, false},
        {"http://user@192.168.77.20/desc.xml", true, "http://user@192.168.77.20/desc.xml", std::nullopt, false},
        {"http://:pw@192.168.77.20/desc.xml", true, "http://:pw@192.168.77.20/desc.xml", std::nullopt, false},
        {"http://192.168.77.20:65536/", false, "", std::nullopt, false},
        {"/desc.xml", false, "", std::nullopt, false},
        {"http://192.168.77.20/a b", false, "", std::nullopt, false},
        // A port that runs into a path: no URL, whatever the parser makes of it.
        {"HTTP://192.168.77.20::80/desc/../dd.xml", false, "", std::nullopt, false},
        {"http://192.168.77.20:80a/x", false, "", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto location = parse_location(c.value);
        ASSERT_EQ(location.has_value(), c.parses);
        // A refused value leaves the optional empty, so the checks below would have nothing to
        // dereference.
        if (!location) continue;
        EXPECT_EQ(location->normalized, c.normalized);
        EXPECT_EQ(location->port, c.port);
        EXPECT_EQ(points_at_sender(*location, sender), c.points_at_sender);
    }
}

// One row of the identity table; an empty expected means that the answer yields no direct result.
struct IdentityCase {
    const char* name;
    std::string answer;
    support::Ipv4Address sender;
    std::optional<DiscoveryResult> expected;
};

// Adds only the status line and the closing empty line, so each header passed in must bring its
// own CRLF.
std::string answer(std::string headers) { return "HTTP/1.1 200 OK\r\n" + headers + "\r\n"; }

TEST(SsdpIdentity, SymconAndHarmonyFromHeaders) {
    const support::Ipv4Address home{192, 168, 77, 30};
    const auto symcon = [](std::string port) {
        return DiscoveryResult{"192.168.77.30", std::move(port), "IP-Symcon", "SYMCON"};
    };
    const DiscoveryResult harmony{"192.168.77.30", "8088", "Harmony Hub", "HARMONY-HUB"};
    // SYMCON keeps a port that is not the scheme's default, such as 8080, and falls back to 3777
    // otherwise, so no port, http 80 and https 443 all give 3777. Of repeated headers the last one
    // decides, even if it is unusable and an earlier one was good. In the rows with a public or
    // 172.x sender the location matches the sender, so only the address range can refuse them:
    // 172.31 is private, 172.32 is not.
    const IdentityCase cases[] = {
        {"symcon server 3777", answer("SERVER: IP-Symcon/6.4\r\nLOCATION: http://192.168.77.30:3777/\r\n"), home,
         symcon("3777")},
        {"symcon port 8080", answer("Server: ip-symcon\r\nLocation: http://192.168.77.30:8080/\r\n"), home,
         symcon("8080")},
        {"symcon no port", answer("SERVER: IP-Symcon\r\nLOCATION: http://192.168.77.30/\r\n"), home, symcon("3777")},
        {"symcon default port", answer("SERVER: IP-Symcon\r\nLOCATION: http://192.168.77.30:80/\r\n"), home,
         symcon("3777")},
        {"symcon https 443", answer("SERVER: IP-Symcon\r\nLOCATION: https://192.168.77.30:443/\r\n"), home,
         symcon("3777")},
        {"symcon https 3777", answer("SERVER: IP-Symcon\r\nLOCATION: https://192.168.77.30:3777/\r\n"), home,
         symcon("3777")},
        {"symcon by name", answer("X-SYMCON-NAME: My IP-Symcon Box\r\nLOCATION: http://192.168.77.30:3780/\r\n"), home,
         symcon("3780")},
        {"last server wins", answer("SERVER: IP-Symcon\r\nSERVER: Linux\r\nLOCATION: http://192.168.77.30/\r\n"), home,
         std::nullopt},
        {"blank before colon", answer("SERVER : IP-Symcon\r\nLOCATION: http://192.168.77.30/\r\n"), home,
         std::nullopt},
        {"harmony upper case", answer("USN: uuid:1::URN:MYHARMONY-COM:DEVICE:HARMONY:1\r\nLOCATION: http://192.168.77.30:8088/\r\n"),
         home, harmony},
        {"harmony via st", answer("ST: urn:myharmony-com:device:harmony:1\r\nLOCATION: http://192.168.77.30/\r\n"), home,
         harmony},
        {"symcon before harmony", answer("NT: urn:myharmony-com:device:harmony:1\r\nSERVER: IP-Symcon\r\nLOCATION: http://192.168.77.30/\r\n"),
         home, symcon("3777")},
        {"harmony without location", answer("USN: urn:myharmony-com:device:harmony:1\r\n"), home, std::nullopt},
        {"location of another host", answer("SERVER: IP-Symcon\r\nLOCATION: http://192.168.77.31/\r\n"), home,
         std::nullopt},
        {"location with host name", answer("SERVER: IP-Symcon\r\nLOCATION: http://symcon.local/\r\n"), home,
         std::nullopt},
        {"location with user", answer("SERVER: IP-Symcon\r\nLOCATION: http://a:b@192.168.77.30/\r\n"), home,
         std::nullopt},
        {"location ftp", answer("SERVER: IP-Symcon\r\nLOCATION: ftp://192.168.77.30/\r\n"), home, std::nullopt},
        {"bad last location", answer("SERVER: IP-Symcon\r\nLOCATION: http://192.168.77.30/\r\nLOCATION: ::bad\r\n"),
         home, std::nullopt},
        {"public sender", answer("SERVER: IP-Symcon\r\nLOCATION: http://8.8.8.8/\r\n"), {8, 8, 8, 8}, std::nullopt},
        {"172.32 sender", answer("SERVER: IP-Symcon\r\nLOCATION: http://172.32.0.5/\r\n"), {172, 32, 0, 5},
         std::nullopt},
        {"172.31 sender", answer("SERVER: IP-Symcon\r\nLOCATION: http://172.31.0.5/\r\n"), {172, 31, 0, 5},
         DiscoveryResult{"172.31.0.5", "3777", "IP-Symcon", "SYMCON"}},
        {"unrelated device", answer("SERVER: Linux UPnP/1.0\r\nLOCATION: http://192.168.77.30/\r\n"), home,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing whole optionals makes a row fail on a missing or unexpected result as well as
        // on a wrong field.
        EXPECT_EQ(ssdp_identity(c.answer, c.sender), c.expected);
    }
}

}  // namespace
}  // namespace orvessa::discovery
