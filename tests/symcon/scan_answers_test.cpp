// The scan's rules over answers given as they would arrive, without any call.
#include "support/json_writer.hpp"
#include "symcon/messages.hpp"
#include "symcon/scan_answers.hpp"
#include "symcon/message_texts.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace orvessa::symcon {
namespace {

namespace json = boost::json;

using testing::unreadable;
using testing::changed;
using testing::too_large;

// An object's answer reduced to its parent and three flags, which is what the flag walk reads.
// Other members, such as ObjectName, are added by the tests that need them.
json::object record(std::int64_t parent, Flags flags = {}) {
    return json::object{{"ParentID", parent},
                        {"ObjectIsHidden", flags.hidden},
                        {"ObjectIsDisabled", flags.disabled},
                        {"ObjectIsReadOnly", flags.read_only}};
}

// The ancestors a walk from `instance` (below `parent`) asks for, and its outcome: the joined
// flags as "h", "d", "r" letters, or the message.
struct Walked {
    // In the order of asking, nearest ancestor first, so the tests also catch a record that is
    // read twice or needlessly.
    std::vector<std::int64_t> asked;
    std::string outcome;
};

// Drives a FlagWalk by hand: next names the ancestor to read and take hands its record back, until
// next yields an empty value. The tree plays the server, and its at throws for an id it does not
// hold, so an unexpected question fails the test.
Walked walk(const std::map<std::int64_t, json::object>& tree, std::int64_t instance, std::int64_t parent,
            Flags own = {}) {
    FlagWalk walk(instance, ObjectPlace{own, parent});
    Walked out;
    while (true) {
        auto next = walk.next();
        // Two layers are told apart here: an error ends the walk with a message, while a value
        // that is empty means the root has been taken.
        if (!next) return {out.asked, next.error()};
        if (!*next) break;
        out.asked.push_back(**next);
        // The id is already in asked at this point, so a record that is refused still counts as
        // read.
        if (auto taken = walk.take(tree.at(**next)); !taken) return {out.asked, taken.error()};
    }
    // Complete only now, after the root: the instance's own flags joined with those of its
    // ancestors.
    const Flags& flags = walk.effective();
    out.outcome = std::string(flags.hidden ? "h" : "") + (flags.disabled ? "d" : "") + (flags.read_only ? "r" : "");
    return out;
}

// For an instance below 12 the walk asks 12, 11, 10 and 0. It collects disabled from 12, hidden
// from 11 and read-only from the root, which with the instance's own flags gives "hdr".
TEST(SymconFlagWalk, ReadsEveryAncestorUpToTheRootOnceAndStopsAtLoopsAndDepth) {
    std::map<std::int64_t, json::object> tree{
        {0, json::object{{"ObjectIsHidden", false}, {"ObjectIsDisabled", false}, {"ObjectIsReadOnly", true}}},
        {10, record(0)},
        {11, record(10, {.hidden = true})},
        {12, record(11, {.disabled = true})},
        {20, record(21)},
        {21, record(20)},
        {30, record(30)},
        {40, json::object{{"ObjectIsHidden", false}, {"ObjectIsDisabled", false}, {"ObjectIsReadOnly", false}}},
        {41, record(0, {.hidden = true})},
    };
    // A chain of 126 ancestors besides the root (ids 1001 to 1126) is the longest allowed.
    for (std::int64_t id = 1001; id <= 1127; ++id) tree[id] = record(id == 1001 ? 0 : id - 1);

    const struct {
        std::int64_t instance, parent;
        Flags own;
        std::vector<std::int64_t> asked;
        std::string outcome;
    } cases[] = {
        {5, 0, {}, {0}, "r"},  // the root is always read, and its ParentID is not
        {5, 12, {.read_only = true}, {12, 11, 10, 0}, "hdr"},
        {5, 20, {}, {20, 21}, changed},  // 20 and 21 name each other
        {30, 30, {}, {}, changed},       // the instance is its own parent
        {5, 40, {}, {40}, unreadable},   // a non-root ancestor without ParentID
        {5, 41, {}, {41, 0}, "hr"},
    };
    for (const auto& c : cases) {
        const auto walked = walk(tree, c.instance, c.parent, c.own);
        EXPECT_EQ(walked.asked, c.asked) << c.instance << " below " << c.parent;
        EXPECT_EQ(walked.outcome, c.outcome) << c.instance << " below " << c.parent;
    }
    // 126 ancestors from 1126 down to 1001, plus the root, make 127 reads.
    EXPECT_EQ(walk(tree, 5, 1126).asked.size(), 127u);
    EXPECT_EQ(walk(tree, 5, 1126).outcome, "r");
    // One ancestor more: 1127 down to 1001 are already 127 reads, so the walk ends with an error
    // before it reaches the root.
    EXPECT_EQ(walk(tree, 5, 1127).outcome, changed);
    EXPECT_EQ(walk(tree, 5, 1127).asked.size(), 127u);  // the root, a 128th ancestor, is refused unread
}

TEST(SymconScanAnswers, AnInstanceIsKeptUnlessHiddenDisabledOrReadOnlyByAnAncestorOnly) {
    // Effective flags include the instance's own. Read-only is forgiven when the instance carries
    // it itself, but excludes it when it appears in the effective flags alone, since it then comes
    // from an ancestor. Hidden excludes in both cases.
    const struct {
        Flags own, effective;
        bool kept;
    } cases[] = {
        {{}, {}, true},
        {{}, {.hidden = true}, false},
        {{}, {.disabled = true}, false},
        {{}, {.read_only = true}, false},
        {{.read_only = true}, {.read_only = true}, true},
        {{.hidden = true}, {.hidden = true}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_kept(c.own, c.effective), c.kept)
            << c.own.to_json() << " " << c.effective.to_json();
    }
}

// A variable's answer with the given actions, lock and profiles.
json::value variable_answer(std::int64_t action, std::int64_t custom_action, bool locked, std::string custom_profile,
                            std::string profile) {
    // VariableUpdated is left out on purpose of the checks below, and VariablePresentation is an
    // empty array where the entry is expected to hold an object.
    return json::object{{"VariableType", 1},
                        {"VariableValue", 3},
                        {"VariableAction", action},
                        {"VariableCustomAction", custom_action},
                        {"VariableIsLocked", locked},
                        {"VariableCustomProfile", std::move(custom_profile)},
                        {"VariableProfile", std::move(profile)},
                        {"VariablePresentation", json::array{}},
                        {"VariableCustomPresentation", json::object{{"DIGITS", 1}}}};
}

TEST(SymconScanAnswers, AVariableIsOperableByItsOwnFlagsLockAndActionAndNamesItsProfile) {
    // A custom action takes precedence over the variable's own: 12345 makes it operable although
    // the action is 0, and 1 makes it inoperable although the action is 5. With both at 0 there is
    // nothing to operate. A custom profile likewise wins, and an empty one falls back to the
    // variable's profile.
    const struct {
        Flags own;
        std::int64_t action, custom_action;
        bool locked;
        std::string custom_profile, profile;
        bool operable;
        std::string profile_name;
    } cases[] = {
        {{}, 0, 12345, false, "", "", true, ""},
        {{}, 5, 0, false, "", "~Intensity", true, "~Intensity"},
        {{}, 0, 0, false, "Mine", "~Intensity", false, "Mine"},
        {{}, 5, 1, false, "", "", false, ""},
        {{}, 5, 0, true, "", "", false, ""},
        {{.hidden = true}, 5, 0, false, "", "", false, ""},
        {{.disabled = true}, 5, 0, false, "", "", false, ""},
        {{.read_only = true}, 5, 0, false, "", "", false, ""},
    };
    for (const auto& c : cases) {
        // A new object per case, with 20 as its parent to match the second argument of
        // variable_entry.
        json::object object = record(20, c.own);
        object["ObjectName"] = "Level";
        object["ObjectIdent"] = "";
        const auto entry = variable_entry(
            100, 20, object, variable_answer(c.action, c.custom_action, c.locked, c.custom_profile, c.profile));
        ASSERT_TRUE(entry) << entry.error();
        EXPECT_EQ(entry->operable, c.operable) << c.action << " " << c.custom_action;
        EXPECT_EQ(entry->profile_name, c.profile_name);
        // The empty array in the answer becomes an empty object in the entry.
        EXPECT_EQ(entry->entry.at("variablePresentation"), json::value(json::object{}));
        // A member absent from the answer is left out of the entry, not filled with a default.
        EXPECT_FALSE(entry->entry.contains("variableUpdated"));
    }
}

TEST(SymconScanAnswers, ASelectableInstanceNeedsAnOperableVariableAndNoFlagOfItsOwn) {
    const auto entry = [](bool operable) { return VariableEntry{json::object{{"variableId", 1}}, 1, "", operable}; };
    const json::object profile{{"profileName", "P"}, {"profileType", 1}};
    // Unlike the rule for keeping an instance, a read-only flag of its own is enough here to make
    // it not selectable, even with an operable variable.
    const struct {
        Flags device;
        bool operable;
        bool selectable;
    } cases[] = {
        {{}, true, true}, {{}, false, false}, {{.hidden = true}, true, false}, {{.read_only = true}, true, false},
    };
    for (const auto& c : cases) {
        KeptInstance instance{.entry = {}, .own = c.device, .variables = {}};
        // The inoperable variable goes in first, so the result depends on the second one: a single
        // operable variable suffices, and an inoperable one does not spoil it.
        add_variable(instance, entry(false), nullptr);
        add_variable(instance, entry(c.operable), &profile);
        EXPECT_EQ(instance.selectable, c.selectable) << c.device.to_json();
        ASSERT_EQ(instance.variables.size(), 2u);
        // A null profile adds no member at all, rather than a JSON null.
        EXPECT_FALSE(instance.variables[0].as_object().contains("effectiveProfile"));
        EXPECT_EQ(instance.variables[1].at("effectiveProfile"), json::value(profile));
    }
}

// The cache reports three outcomes through find: an error, a null pointer for a profile that still
// has to be read, or a pointer to the stored profile.
TEST(SymconScanAnswers, TheProfileCacheHoldsAtMost512ProfilesEachOfOneType) {
    ProfileCache cache;
    // Fills P0 to P510, one short of the limit.
    for (int i = 0; i < 511; ++i) cache.add("P" + std::to_string(i), json::object{{"profileType", 1}});
    EXPECT_EQ(cache.find("P511", 1).value(), nullptr);  // the 512th is still read
    cache.add("P511", json::object{{"profileType", 1}});
    // With 512 profiles held, an unknown name is refused at the lookup, before the caller would
    // read another one.
    EXPECT_EQ(cache.find("P512", 1).error(), too_large);
    // P7 was stored with type 1, so asking for it as type 0 is a contradiction and not a miss.
    EXPECT_EQ(cache.find("P7", 0).error(), changed);
    const auto cached = cache.find("P7", 1);
    // Both layers are checked: the lookup succeeded and the pointer is not null. A full cache
    // still serves what it holds.
    ASSERT_TRUE(cached && *cached);
    EXPECT_EQ((*cached)->at("profileType"), json::value(1));
}

TEST(SymconScanAnswers, TheCatalogTextMayBeExactlyAtItsLimit) {
    // The catalog of one instance whose name is `name_bytes` long.
    const auto catalog = [](std::size_t name_bytes) {
        std::map<std::int64_t, KeptInstance> kept;
        kept[20] = KeptInstance{.entry = {{"name", std::string(name_bytes, 'n')}}, .own = {}, .variables = {}};
        return catalog_document(std::move(kept), "8.1");
    };
    // Measures the fixed cost of the catalog text with an empty name.
    const auto empty = catalog(0);
    ASSERT_TRUE(empty);
    // Each "n" needs no escaping and adds exactly one byte, so the limit minus the size for an
    // empty name is the longest name that fits. If the empty catalog took 100 bytes, the name
    // could take the limit minus 100.
    const std::size_t fitting = max_catalog_bytes - support::sorted_json(empty->at("catalog")).size();
    const auto largest = catalog(fitting);
    ASSERT_TRUE(largest) << largest.error();
    // The limit applies to the text under "catalog" alone; kernelVersion lies beside it and is not
    // counted.
    EXPECT_EQ(support::sorted_json(largest->at("catalog")).size(), max_catalog_bytes);
    EXPECT_EQ(largest->at("kernelVersion"), json::value("8.1"));
    EXPECT_EQ(catalog(fitting + 1).error(), too_large);
}

}  // namespace
}  // namespace orvessa::symcon
