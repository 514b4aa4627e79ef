// The catalog read's rules over answers given as they would arrive, without any call.
#include "openccu/catalog_answers.hpp"
#include "fixtures/fake_openccu.hpp"
#include "openccu/messages.hpp"
#include "support/json_writer.hpp"
#include "support/pruned_json.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvessa::openccu {
namespace {

namespace json = boost::json;

// Refusals are compared by their whole text, so a test that expects one of these fails when the
// other one comes back.
const std::string too_large(messages::selection_too_large);
const std::string catalog_changed(messages::catalog_changed);

// Has no PARENTADDRESS, which is what sets it apart from a channel row.
json::object device_row(const std::string& address) { return json::object{{"ADDRESS", address}, {"TYPE", "T"}}; }

// The parent is named twice: channel_row("A", 0) has the ADDRESS "A:0" and the PARENTADDRESS "A".
json::object channel_row(const std::string& parent, int n) {
    return json::object{{"ADDRESS", parent + ":" + std::to_string(n)}, {"PARENTADDRESS", parent}};
}

// The listed devices as "address(channel count)".
std::vector<std::string> listed(const json::array& listing, std::unordered_set<std::string>& handled) {
    // The caller owns `handled`, and listed_devices updates it, so calls that share one set act
    // like successive interfaces of one catalog read.
    std::vector<std::string> out;
    for (const auto& device : listed_devices(listing, handled)) {
        out.push_back(device.address + "(" + std::to_string(device.channels.size()) + ")");
        // A count alone would not show a channel grouped under the wrong device, so each channel's
        // parent is checked too.
        for (std::size_t i = 0; i < device.channels.size(); ++i) {
            EXPECT_EQ(device.channels[i]->at("PARENTADDRESS"), json::value(device.address));
        }
    }
    return out;
}

TEST(OpenccuCatalogAnswers, NamesWithoutChannelAddressesAgreeOnEveryDeviceAddress) {
    // A channel row may name a device's address, and a later row wins, in both kinds of map.
    const auto details = json::parse(R"([
        {"address": "A", "name": "Alpha", "channels": [{"address": "A:0", "name": "Alpha 0"},
                                                       {"address": "B", "name": "Beta by a channel"}]},
        {"address": "B", "name": "Beta"},
        {"address": "C", "name": "Gamma", "channels": [{"address": "A", "name": "Alpha again"}]},
        {"address": "D:1", "name": "a device row with a channel address"}
    ])").as_array();
    const Names all = device_names(details);
    const Names devices = device_names(details, false);
    // "E" is in no row, so both maps must agree on its absence as well.
    for (const std::string_view address : {"A", "B", "C", "E"}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(devices.contains(address), all.contains(address));
        if (all.contains(address)) {
            EXPECT_EQ(devices.at(address), all.at(address));
        }
    }
    // "A" is named by its own row first and by a channel of "C" later, so the channel's name
    // stands. "B" is the other way round: the channel comes first and its own row then wins.
    EXPECT_EQ(all.at("A"), "Alpha again");
    EXPECT_EQ(all.at("A:0"), "Alpha 0");
    EXPECT_EQ(all.at("D:1"), "a device row with a channel address");
    EXPECT_FALSE(devices.contains("A:0"));
    // This address comes from a top-level row, yet it is left out: the form of the address
    // decides, not where the row stands.
    EXPECT_FALSE(devices.contains("D:1"));
}

TEST(OpenccuCatalogAnswers, ListedDevicesHaveOneToThirtyTwoChannelsAndAreHandledOnceAcrossInterfaces) {
    json::array alpha;
    alpha.push_back(channel_row("A", 0));  // a channel may come before its device
    alpha.push_back(device_row("A"));
    alpha.push_back(channel_row("A", 1));
    // No channel row follows for this one, so it falls below the minimum of one channel.
    alpha.push_back(device_row("EMPTY"));
    alpha.push_back(device_row("MANY"));
    // Channels 0 to 32 make 33, one more than a listed device may have; "FULL" below gets 0 to 31
    // and so exactly 32.
    for (int n = 0; n < 33; ++n) alpha.push_back(channel_row("MANY", n));
    alpha.push_back(device_row("FULL"));
    for (int n = 0; n < 32; ++n) alpha.push_back(channel_row("FULL", n));
    alpha.push_back(device_row("A"));  // the same address again
    // "A" and "EMPTY" have one channel each here and would qualify by themselves, so only the
    // shared set can keep them out.
    json::array zeta;
    zeta.push_back(device_row("A"));
    zeta.push_back(channel_row("A", 0));
    zeta.push_back(device_row("EMPTY"));
    zeta.push_back(channel_row("EMPTY", 0));
    zeta.push_back(device_row("Z"));
    zeta.push_back(channel_row("Z", 0));

    // One set for both calls, alpha first. With a fresh set for the second call, "A(1)" and
    // "EMPTY(1)" would be listed as well.
    std::unordered_set<std::string> handled;
    EXPECT_EQ(listed(alpha, handled), (std::vector<std::string>{"A(2)", "FULL(32)"}));
    // Devices passed over for their channels count as handled too.
    EXPECT_EQ(listed(zeta, handled), (std::vector<std::string>{"Z(1)"}));
}

// The rows as the central sends them (a fake central's rows with further members, repeated
// members and odd values), read whole and read with only what the shapes keep.
TEST(OpenccuCatalogAnswers, TheRulesReadTheSameFromTheKeptMembersOfTheRows) {
    testing::FakeOpenccu fake;
    fake.device("BidCos-RF", "NEQ1", "HmIP-BSM", 3, "Switch");
    fake.device("BidCos-RF", "NEQ2", "HmIP-BSM", 2);
    fake.device("BidCos-RF", "NEQ3", "T", 1, "Three");
    auto& rows = fake.devices["BidCos-RF"];
    std::string listing = json::serialize(rows);
    // Drops the closing bracket so that more rows can be appended as text; the last piece brings
    // the bracket back. Text is needed because a json::object cannot hold the same member twice.
    listing.pop_back();
    // Repeated members: the last one counts, here and in the whole parse.
    listing += R"(,{"ADDRESS":"NEQ2:9","ADDRESS":"NEQ9","TYPE":{"x":1},"TYPE":"Nine","FLAGS":[1,{"a":2}]},)"
               R"({"ADDRESS":"NEQ9:0","PARENTADDRESS":"","PARENTADDRESS":"NEQ9","INDEX":0},)"
               R"({"ADDRESS":"NEQ3:0","PARENTADDRESS":{"a":"NEQ3"},"TYPE":"T"},)"
               R"({"ADDRESS":"NEQ4","TYPE":7,"CHILDREN":[],"PARENTADDRESS":null},{"ADDRESS":"NEQ4:0","PARENTADDRESS":"NEQ4"},)"
               R"("not an object",[{"ADDRESS":"NEQ5"}]])";
    std::string details = json::serialize(fake.all_detail);
    details.pop_back();
    details += R"(,{"address":"NEQ2","name":"first","name":"Second","channels":[{"address":"NEQ1","name":"by a channel",)"
               R"("id":1},{"address":"NEQ3:0","address":"NEQ3","name":"x"}],"interface":"BidCos-RF","type":"T"},)"
               R"({"address":"NEQ4","channels":{"address":"NEQ4"},"name":{"n":1}},{"address":"NEQ9"}])";

    json::error_code ec;
    const auto whole_listing = json::parse(listing).as_array();
    const auto kept_listing = support::parse_pruned(listing, discovery_device_rows, ec);
    ASSERT_FALSE(ec);
    const auto whole_details = json::parse(details).as_array();
    const auto kept_details = support::parse_pruned(details, name_rows, ec);
    ASSERT_FALSE(ec);
    // Makes sure that members were really dropped; otherwise the comparison below would compare
    // equal inputs and prove nothing.
    EXPECT_LT(json::serialize(kept_listing).size(), json::serialize(whole_listing).size());

    // Flattens everything the rules derive from the rows into one text, so that a single
    // comparison covers entries, channel counts and names. Each call starts with an empty
    // `handled`, so an earlier reading cannot hide devices from a later one.
    const auto entries = [](const json::array& listing, const json::array& details, bool channel_addresses) {
        const Names names = device_names(details, channel_addresses);
        std::unordered_set<std::string> handled;
        std::string text;
        for (const auto& device : listed_devices(listing, handled)) {
            text += support::sorted_json(discovery_entry("BidCos-RF", device, names));
            text += "(" + std::to_string(device.channels.size()) + ")";
        }
        for (const std::string_view address : {"NEQ1", "NEQ2", "NEQ3", "NEQ3:0", "NEQ4", "NEQ9"}) {
            const auto name = names.find(address);
            // A missing name is written as "-", so a name found in only one of the readings makes
            // the texts differ.
            text += " " + std::string(address) + "=" + (name != names.end() ? name->second : "-");
        }
        return text;
    };
    for (const bool channel_addresses : {false, true}) {
        const std::string whole = entries(whole_listing, whole_details, channel_addresses);
        EXPECT_EQ(entries(kept_listing.as_array(), kept_details.as_array(), channel_addresses), whole);
        // Equal texts could still be equally wrong, so one result is spelled out. The last
        // ADDRESS, TYPE and PARENTADDRESS give "NEQ9", "Nine" and one channel, and as its details
        // row has no name, the address serves as the name.
        EXPECT_NE(whole.find(R"({"address":"NEQ9","interface":"BidCos-RF","name":"NEQ9","type":"Nine"}(1))"),
                  std::string::npos)
            << whole;
        EXPECT_NE(whole.find("NEQ2=Second"), std::string::npos) << whole;
    }
}

TEST(OpenccuCatalogAnswers, AChoiceVisitsAndWantsOnlyWhatASelectionNames) {
    const Choice everything(std::nullopt);
    EXPECT_FALSE(everything.is_selection());
    EXPECT_TRUE(everything.visits("BidCos-RF"));
    EXPECT_TRUE(everything.wants(DeviceKey{"BidCos-RF", "X"}));

    const std::optional<Selection> selection = Selection{{{"HmIP-RF", "A"}, {"HmIP-RF", "B"}}, {}};
    const Choice chosen(selection);
    EXPECT_TRUE(chosen.is_selection());
    EXPECT_TRUE(chosen.visits("HmIP-RF"));
    EXPECT_FALSE(chosen.visits("BidCos-RF"));
    EXPECT_TRUE(chosen.wants(DeviceKey{"HmIP-RF", "B"}));
    // "B" is chosen, but under the other interface: a device matches only by interface and address
    // together.
    EXPECT_FALSE(chosen.wants(DeviceKey{"BidCos-RF", "B"}));
}

TEST(OpenccuCatalogAnswers, DetailedEntriesMayAddUpToExactlyFourMebibytes) {
    const Names names;
    const json::value channel = json::object{{"ADDRESS", "A:0"}, {"LABEL", ""}};
    // A channel entry with a description member of `bytes` bytes, and its text's length.
    const auto entry_length = [&](std::size_t bytes) {
        // A budget of its own, so that measuring takes nothing from the budgets tested below.
        DetailBudget budget;
        json::value padded = channel;
        padded.as_object()["LABEL"] = std::string(bytes, 'x');
        const auto entry = channel_entry(padded, "A:0", json::array{}, names, budget);
        return support::sorted_json(entry.value()).size();
    };
    // The length with an empty LABEL. An "x" needs no escaping, so a LABEL of n bytes gives an
    // entry of overhead + n bytes.
    const std::size_t overhead = entry_length(0);
    const std::size_t limit = 4 * 1024 * 1024;

    for (const std::size_t total : {limit, limit + 1}) {
        // Both entries draw on this one budget. The first takes 2097152 bytes, the second 2097152
        // or 2097153, so the sum is 4194304, which fits, or 4194305, which does not. Either entry
        // alone is far below the limit, so a refusal can only come from the running total.
        DetailBudget budget;
        json::value first = channel;
        first.as_object()["LABEL"] = std::string(limit / 2 - overhead, 'x');
        json::value second = channel;
        second.as_object()["LABEL"] = std::string(total - limit / 2 - overhead, 'x');
        ASSERT_TRUE(channel_entry(first, "A:0", json::array{}, names, budget));
        const auto last = channel_entry(second, "A:0", json::array{}, names, budget);
        if (total == limit) {
            EXPECT_TRUE(last) << last.error();
        } else {
            EXPECT_EQ(last.error(), too_large);
        }
    }
}

TEST(OpenccuCatalogAnswers, TheDocumentKeepsTheChosenProgramsAndNeedsEveryChosenItem) {
    const Programs programs{{"1", "One"}, {"2", "Two"}, {"3", "Three"}};
    // The programs are chosen as "3", "1" but expected as "1", "3": the document follows the order
    // of `programs`, not that of the selection.
    const Selection two{{{"HmIP-RF", "A"}, {"HmIP-RF", "B"}}, {"3", "1"}};
    // Chooses no device, so a `found` of 0 is complete and the missing program "4" alone causes
    // the refusal.
    const Selection gone{{}, {"4"}};
    const struct {
        std::optional<Selection> selection;
        // How many chosen devices were found. The devices array passed below is always empty, so
        // completeness is judged by this number: 1 of the 2 in `two` is refused although both its
        // programs exist.
        std::size_t found;
        std::string outcome;
    } cases[] = {
        {std::nullopt, 0,
         R"({"devices":[],"programs":[{"id":"1","name":"One"},{"id":"2","name":"Two"},{"id":"3","name":"Three"}]})"},
        {two, 2, R"({"devices":[],"programs":[{"id":"1","name":"One"},{"id":"3","name":"Three"}]})"},
        {two, 1, catalog_changed},
        {gone, 0, catalog_changed},
    };
    for (const auto& c : cases) {
        const auto document = catalog_document(json::array{}, programs, c.selection, c.found);
        // Document and error are both reduced to text, so one column of the table can hold either
        // outcome.
        EXPECT_EQ(document ? support::sorted_json(*document) : document.error(), c.outcome);
    }
}

TEST(OpenccuCatalogAnswers, TheDocumentMayBeExactlyAtItsLimit) {
    const auto document = [](std::size_t name_bytes) {
        json::array devices;
        devices.push_back(json::object{{"name", std::string(name_bytes, 'n')}});
        return catalog_document(std::move(devices), {}, std::nullopt, 0);
    };
    const std::size_t limit = 4 * 1024 * 1024 - 1024;
    // Each "n" adds one byte to the text, so the room left beside an empty name is the longest
    // name that fits.
    const std::size_t fitting = limit - support::sorted_json(document(0).value()).size();
    const auto largest = document(fitting);
    ASSERT_TRUE(largest) << largest.error();
    // Confirms that the name fills the limit to the byte, so the single byte added next is what
    // tips it over.
    EXPECT_EQ(support::sorted_json(*largest).size(), limit);
    EXPECT_EQ(document(fitting + 1).error(), too_large);
}

}  // namespace
}  // namespace orvessa::openccu
