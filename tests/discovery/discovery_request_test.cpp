#include "discovery/discovery_request.hpp"
#include "discovery/discovery_result.hpp"

#include "contracts/json_text.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <variant>

namespace orvessa::discovery {
namespace {

// The comparison is on text, so the order of the members, the port as a string and the escaped
// quotes in the name all count.
TEST(DiscoveryResult, WritesFourStringsInOrder) {
    const DiscoveryResult result{"192.168.1.20", "8060", "Living \"Room\"", "ROKU"};
    EXPECT_EQ(contracts::json_text(result),
              R"({"ip":"192.168.1.20","port":"8060","name":"Living \"Room\"","source":"ROKU"})");
}

struct ReadCase {
    const char* body;
    std::optional<DiscoveryRequest> expected;  // none: refused
};

// An object is read by member name, in any order and with extra members ignored. An array must
// have exactly four elements in the order source, prefix, from, to.
TEST(DiscoveryRequestReader, AcceptsObjectOrFourElementArray) {
    // Numbers must be JSON integers from 0 to 65535, so -1, 65536, 1.0 and "1" are refused. The
    // value 18446744073709551615 guards the order of check and conversion: cut down to 16 bits
    // first, it would become 65535 and pass.
    const ReadCase cases[] = {
        {R"({"source":"ALL","subnetPrefix":"192.168.1","from":1,"to":254})",
         DiscoveryRequest{"ALL", "192.168.1", 1, 254}},
        {R"({"to":0,"from":65535,"subnetPrefix":"x","source":"roku","extra":[1]})",
         DiscoveryRequest{"roku", "x", 65535, 0}},
        {R"(["ROKU","10.0.0",5,9])", DiscoveryRequest{"ROKU", "10.0.0", 5, 9}},
        {R"(["ROKU","10.0.0",5])", std::nullopt},
        {R"(["ROKU","10.0.0",5,9,1])", std::nullopt},
        {R"({"source":"ALL","subnetPrefix":"192.168.1","from":1})", std::nullopt},
        {R"({"source":1,"subnetPrefix":"192.168.1","from":1,"to":2})", std::nullopt},
        {R"({"source":"ALL","subnetPrefix":null,"from":1,"to":2})", std::nullopt},
        {R"({"source":"ALL","subnetPrefix":"192.168.1","from":-1,"to":2})", std::nullopt},
        {R"({"source":"ALL","subnetPrefix":"192.168.1","from":1,"to":65536})", std::nullopt},
        {R"({"source":"ALL","subnetPrefix":"192.168.1","from":1.0,"to":2})", std::nullopt},
        {R"({"source":"ALL","subnetPrefix":"192.168.1","from":"1","to":2})", std::nullopt},
        {R"({"source":"ALL","subnetPrefix":"192.168.1","from":1,"to":18446744073709551615})", std::nullopt},
        {R"("ALL")", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // Every body has to be valid JSON, because parse() throws on a syntax error before the
        // reader is reached.
        const auto read = read_discovery_request(boost::json::parse(c.body));
        if (c.expected) {
            ASSERT_TRUE(read.has_value()) << read.error();
            EXPECT_EQ(*read, *c.expected);
        } else {
            ASSERT_FALSE(read.has_value());
            // A refusal must carry some message; its wording is left open here.
            EXPECT_FALSE(read.error().empty());
        }
    }
}

TEST(DiscoveryRequestReader, NamesTheMissingMember) {
    // Everything but subnetPrefix is present and valid, so the message can only be about that
    // member.
    const auto read = read_discovery_request(boost::json::parse(R"({"source":"ALL","from":1,"to":2})"));
    ASSERT_FALSE(read.has_value());
    EXPECT_NE(read.error().find("subnetPrefix"), std::string::npos) << read.error();
}

// Holds either the normalised request or the exact error text, and the alternative in use decides
// which outcome the test demands.
struct NormalizeCase {
    DiscoveryRequest request;
    std::variant<NormalizedDiscoveryRequest, std::string> expected;
};

// The checks run in the order prefix, range, source, and the first failure gives the message. A
// request wrong in several ways, such as "lg-webos" with 10 to 5, pins that order down.
TEST(NormalizeRequest, ValidatesInOrderAndNormalises) {
    const std::string octets = "Subnet prefix must contain three IPv4 octets";
    const std::string order = "Discovery start must not exceed discovery end";
    const std::string source = "Unsupported discovery source";
    // The source is trimmed and upper-cased. Whitespace around the prefix, U+3000 included, goes
    // before the trailing dots do: "192.168.1.. \t" passes, while "192.168.1 ." keeps a space in
    // its last octet and fails. Octets stay as written, even "001" and "+1". The range is clamped
    // to 1 to 254, so 0 to 300 becomes 1 to 254, and 254 to 65535 becomes 254 to 254. The U+3000
    // literal is split because a hex escape would swallow the digits "192" after it.
    const NormalizeCase cases[] = {
        {{" roku ", "192.168.1", 1, 254}, NormalizedDiscoveryRequest{"ROKU", "192.168.1", 1, 254}},
        {{"All", "\xE3\x80\x80" "192.168.1.. \t", 0, 300}, NormalizedDiscoveryRequest{"ALL", "192.168.1", 1, 254}},
        {{"blue-os", "192.168.+1", 10, 10}, NormalizedDiscoveryRequest{"BLUE-OS", "192.168.+1", 10, 10}},
        {{"ALL", "192.168.001", 5, 6}, NormalizedDiscoveryRequest{"ALL", "192.168.001", 5, 6}},
        {{"ALL", "0.0.255", 254, 65535}, NormalizedDiscoveryRequest{"ALL", "0.0.255", 254, 254}},
        {{"harmony-HUB", "10.0.0", 1, 1}, NormalizedDiscoveryRequest{"HARMONY-HUB", "10.0.0", 1, 1}},
        {{"Ir-Extender", "10.0.0", 1, 1}, NormalizedDiscoveryRequest{"IR-EXTENDER", "10.0.0", 1, 1}},
        {{"ALL", "192.168", 1, 2}, octets},
        {{"ALL", "192.168.1.0", 1, 2}, octets},
        {{"ALL", "192.168.256", 1, 2}, octets},
        {{"ALL", "192..168.1", 1, 2}, octets},
        {{"ALL", "192.168.-1", 1, 2}, octets},
        {{"ALL", "192.168.++1", 1, 2}, octets},
        {{"ALL", "192.168.1 .", 1, 2}, octets},
        {{"ALL", "192.168. 1", 1, 2}, octets},
        {{"ALL", ".", 1, 2}, octets},
        {{"ALL", "", 1, 2}, octets},
        {{"LG-WEBOS", "192.168", 1, 2}, octets},  // the prefix is checked first
        {{"ALL", "192.168.1", 10, 5}, order},
        {{"ALL", "192.168.1", 300, 0}, order},
        {{"lg-webos", "192.168.1", 10, 5}, order},  // the range is checked before the source
        {{"lg-webos", "192.168.1", 1, 254}, source},
        {{"SAMSUNG-TV", "192.168.1", 1, 254}, source},
        {{"FIRE-OS", "192.168.1", 1, 254}, source},
        {{"R OKU", "192.168.1", 1, 254}, source},
        {{"", "192.168.1", 1, 254}, source},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.source + " | " + c.request.subnet_prefix + " | " +
                     std::to_string(c.request.from) + "-" + std::to_string(c.request.to));
        const auto normalized = normalize_request(c.request);
        if (const auto* want = std::get_if<NormalizedDiscoveryRequest>(&c.expected)) {
            ASSERT_TRUE(normalized.has_value()) << normalized.error();
            EXPECT_EQ(*normalized, *want);
        } else {
            ASSERT_FALSE(normalized.has_value());
            // Compared in full, so changing the wording of a message breaks these cases.
            EXPECT_EQ(normalized.error(), std::get<std::string>(c.expected));
        }
    }
}

TEST(PrefixMayBeScanned, OnlyPrivateNetworksAndTheComputersOwnLan) {
    const std::optional<std::string> no_lan;
    const std::optional<std::string> private_lan = "192.168.1";
    const std::optional<std::string> carrier_lan = "100.64.3";
    struct Case {
        const char* prefix;
        const std::optional<std::string>& lan;
        bool scanned;
    } cases[] = {
        {"192.168.1", no_lan, true},      {"192.168.001", no_lan, true}, {"192.168.+1", no_lan, true},
        {"10.0.0", no_lan, true},         {"10.255.7", no_lan, true},    {"172.16.0", no_lan, true},
        {"172.31.255", no_lan, true},     {"172.15.0", no_lan, false},   {"172.32.0", no_lan, false},
        {"192.167.1", no_lan, false},     {"192.169.1", no_lan, false},  {"127.0.0", no_lan, false},
        {"169.254.169", no_lan, false},   {"0.0.0", no_lan, false},      {"8.8.8", no_lan, false},
        {"100.64.3", no_lan, false},      {"224.0.0", no_lan, false},    {"255.255.255", no_lan, false},
        // The computer's own LAN is scanned whatever its range; written otherwise, it is the same network.
        {"100.64.3", carrier_lan, true},  {"100.64.03", carrier_lan, true}, {"100.64.4", carrier_lan, false},
        {"127.0.0", private_lan, false},  {"192.168.2", private_lan, true},
        // Not three octets: never scanned.
        {"192.168", no_lan, false},       {"192.168.1.0", no_lan, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + " with LAN " + c.lan.value_or("none"));
        EXPECT_EQ(prefix_may_be_scanned(c.prefix, c.lan), c.scanned);
    }
}

TEST(InRange, ComparesThePrefixAsTextAndTheHostNumerically) {
    // Both ends belong to the range: hosts 10 and 20 match, 9 and 21 do not.
    const NormalizedDiscoveryRequest request{"ALL", "192.168.1", 10, 20};
    const NormalizedDiscoveryRequest padded{"ALL", "192.168.001", 1, 254};
    const NormalizedDiscoveryRequest plus{"ALL", "192.168.+1", 1, 254};
    struct Case {
        std::array<unsigned char, 4> address;
        // Refers to the requests above without copying them, so they must outlive the table.
        const NormalizedDiscoveryRequest& request;
        bool expected;
    } cases[] = {
        {{192, 168, 1, 10}, request, true},  {{192, 168, 1, 20}, request, true},
        {{192, 168, 1, 9}, request, false},  {{192, 168, 1, 21}, request, false},
        {{192, 168, 2, 15}, request, false}, {{192, 168, 11, 15}, request, false},
        {{10, 168, 1, 15}, request, false},  {{192, 168, 1, 5}, padded, false},
        {{192, 168, 1, 5}, plus, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.address[2]) + "." + std::to_string(c.address[3]) + " in " +
                     c.request.subnet_prefix);
        EXPECT_EQ(in_range(c.address, c.request), c.expected);
    }
}

}  // namespace
}  // namespace orvessa::discovery
