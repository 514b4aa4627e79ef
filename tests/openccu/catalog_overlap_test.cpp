// A selection read asks for the VALUES descriptions of the chosen channels side by side; these
// tests feed it its answers in different orders and check that the catalog and the message
// of a failed read are those of one call after another, within the bound, with the logout.
#include "fixtures/delayed_http.hpp"
#include "fixtures/fake_openccu.hpp"
#include "openccu/central.hpp"
#include "openccu/messages.hpp"
#include "openccu_harness.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace orvessa::openccu {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using orvessa::testing::DelayedHttp;
using orvessa::testing::FakeOpenccu;
using testing::inventory_text;

// Twelve devices of four channels on two interfaces, each channel with a VALUES description
// of its own but the first ones on HmIP-RF; ten devices and two programs chosen.
FakeOpenccu central_with_channels(Selection& selection) {
    FakeOpenccu fake;
    for (int d = 0; d < 12; ++d) {
        const std::string interface = d % 2 ? "BidCos-RF" : "HmIP-RF";
        const std::string address = "DEV" + std::to_string(d);
        fake.device(interface, address, "HmIP-PSM", 4, "Device " + std::to_string(d));
        for (int c = 0; c < 4; ++c) {
            json::array parameters;
            parameters.push_back(json::object{{"ID", "STATE"}, {"TYPE", "BOOL"}, {"CHANNEL", c}, {"DEVICE", d}});
            fake.values_descriptions[address + ":" + std::to_string(c)] = std::move(parameters);
        }
        if (d < 10) selection.devices.push_back(DeviceKey{interface, address});
    }
    // The first channel of the HmIP-RF devices offers no VALUES paramset: it is not described.
    for (auto& entry : fake.devices["HmIP-RF"]) {
        auto& row = entry.as_object();
        if (std::string_view(row.at("ADDRESS").as_string()).ends_with(":0")) row["PARAMSETS"] = json::array{"MASTER"};
    }
    fake.program("11", "Morning");
    fake.program("12", "Evening");
    selection.program_ids = {"12", "11"};
    return fake;
}

// The channel address a request asks the VALUES description of, or empty.
std::string described_channel(const std::string& body) {
    const auto document = json::parse(body).as_object();
    if (document.at("method") != json::value("Interface.getParamsetDescription")) return {};
    return std::string(document.at("params").as_object().at("address").as_string());
}

TEST(OpenccuOverlap, AnswersInAnyOrderGiveTheSameSelectionAndEveryChannelIsDescribedOnce) {
    Selection selection;
    FakeOpenccu in_order = central_with_channels(selection);
    const Request request = testing::selection_request(selection);
    const std::string reference = inventory_text(in_order, request);
    ASSERT_EQ(reference.front(), '{') << reference;

    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        Selection again;
        FakeOpenccu fake = central_with_channels(again);
        const DelayedHttp http(orvessa::testing::answered_by(fake), orvessa::testing::shuffled_delays(seed, 2ms));
        EXPECT_EQ(inventory_text(http.send(), request), reference);
        EXPECT_NE(http.answered(), http.sent());
        EXPECT_LE(http.most_in_flight(), calls_in_flight);
        EXPECT_GT(http.most_in_flight(), 1u);
        std::map<std::string, int> described;
        for (const auto& body : http.sent()) {
            if (const auto channel = described_channel(body); !channel.empty()) ++described[channel];
        }
        EXPECT_EQ(described.size(), 35u);  // ten chosen devices of four channels, five without VALUES on one
        for (const auto& [channel, count] : described) EXPECT_EQ(count, 1) << channel;
        auto methods = fake.methods();
        auto methods_in_order = in_order.methods();
        std::ranges::sort(methods);
        std::ranges::sort(methods_in_order);
        EXPECT_EQ(methods, methods_in_order);
        EXPECT_EQ(fake.methods().back(), "Session.logout");
    }
}

struct ChannelFaults {
    const char* name;
    std::string earlier;  // in listing order; its answer comes last
    unsigned earlier_status;
    std::string later;
    unsigned later_status;
    std::string_view message;
};

// Where two descriptions fail, the one met first in listing order decides; the session is
// closed either way.
TEST(OpenccuOverlap, TheFirstFailureInListingOrderDecides) {
    // The odd devices lie on BidCos-RF, read first ("BidCos-RF" < "HmIP-RF"): DEV1 before DEV5.
    const ChannelFaults cases[] = {
        {"redirect first", "DEV1:2", 302, "DEV5:1", 500, messages::redirected},
        {"rejection first", "DEV1:2", 500, "DEV5:1", 302, messages::rejected},
        {"two channels of one device", "DEV7:0", 302, "DEV7:3", 500, messages::redirected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Selection selection;
        FakeOpenccu fake = central_with_channels(selection);
        const auto honest = orvessa::testing::answered_by(fake);
        const DelayedHttp http(
            [&](const support::HttpRequest& request) -> support::HttpResult {
                const std::string channel = described_channel(request.body);
                if (channel == c.earlier) return support::HttpAnswer{c.earlier_status, {}, ""};
                if (channel == c.later) return support::HttpAnswer{c.later_status, {}, ""};
                return honest(request);
            },
            [&](const support::HttpRequest& request) {
                return described_channel(request.body) == c.earlier ? std::chrono::microseconds(30ms)
                                                                     : std::chrono::microseconds(0);
            });
        EXPECT_EQ(inventory_text(http.send(), testing::selection_request(selection)), c.message);
        const auto& answered = http.answered();
        const auto position = [&](const std::string& channel) {
            return std::ranges::find_if(answered, [&](const std::string& body) {
                       return described_channel(body) == channel;
                   }) - answered.begin();
        };
        EXPECT_LT(position(c.later), position(c.earlier));
        EXPECT_EQ(fake.methods().back(), "Session.logout");
    }
}

}  // namespace
}  // namespace orvessa::openccu
