/*
 * Checks which request origins are let in, how they are normalised and how two settings shape the
 * policy. Most tests build the policy from explicit values, so they do not depend on the
 * environment. The last two set real variables inside a fixture that clears them first and puts
 * them back afterwards. An accepted origin comes back in the form it was matched in, without outer
 * blanks or trailing slashes.
 */
#include "security/origin_policy.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/text.hpp"

namespace orvessa::security {
namespace {

// The identifier comes from the build as a string macro, so these tests follow a changed default
// without edits.
const std::string default_extension =
    std::string("chrome-extension://") + ORVESSA_DEFAULT_EXTENSION_ID;

struct OriginCase {
    const char* name;
    std::optional<std::string> origin;
    // Holds either the normalised origin or the exact refusal, so a test that is refused for the
    // wrong reason fails.
    std::expected<std::string, support::Refusal> expected;
};

// The result converts to a failed std::expected, which lets it stand both as a table value and as
// the right side of a comparison.
std::unexpected<support::Refusal> refused(const char* message) {
    return std::unexpected(support::Refusal{403, message});
}

class OriginCheck : public ::testing::TestWithParam<OriginCase> {};

TEST_P(OriginCheck, NormalisesOrRefuses) {
    const auto policy = OriginPolicy::from_values(std::nullopt, std::nullopt);
    const auto& c = GetParam();
    EXPECT_EQ(policy.allowed_origin(c.origin), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    DefaultPolicy, OriginCheck,
    ::testing::Values(
        OriginCase{"absent", std::nullopt, refused("Missing bridge origin")},
        OriginCase{"empty", "", refused("Missing bridge origin")},
        OriginCase{"blank", " \t ", refused("Missing bridge origin")},
        OriginCase{"asterisk", "*", refused("Wildcard bridge origin rejected")},
        OriginCase{"slash", "/", refused("Wildcard bridge origin rejected")},
        OriginCase{"asterisks_and_slashes", " **// ",
                   refused("Wildcard bridge origin rejected")},
        OriginCase{"slash_before_asterisk", "/*", refused("Forbidden bridge origin")},
        OriginCase{"null", "null", refused("Forbidden bridge origin")},
        OriginCase{"built_in", "http://127.0.0.1:8082", "http://127.0.0.1:8082"},
        OriginCase{"trailing_slash", "http://localhost:8081/", "http://localhost:8081"},
        OriginCase{"trailing_slashes_and_space", " http://localhost:8082// ",
                   "http://localhost:8082"},
        OriginCase{"host_in_capitals", "http://LOCALHOST:8081", refused("Forbidden bridge origin")},
        OriginCase{"other_port", "http://localhost:8083", refused("Forbidden bridge origin")},
        OriginCase{"hosted", ORVESSA_HOSTED_CONFIGURATOR_ORIGIN,
                   ORVESSA_HOSTED_CONFIGURATOR_ORIGIN},
        OriginCase{"hosted_suffixed", ORVESSA_HOSTED_CONFIGURATOR_ORIGIN ".evil.example",
                   refused("Forbidden bridge origin")},
        OriginCase{"extension", default_extension, default_extension},
        OriginCase{"extension_trailing_slash", default_extension + "/", default_extension},
        OriginCase{"extension_other_id", "chrome-extension://" + std::string(32, 'a'),
                   refused("Forbidden bridge origin")},
        OriginCase{"extension_scheme_only", "chrome-extension://",
                   refused("Forbidden bridge origin")},
        OriginCase{"extension_id_in_capitals",
                   "chrome-extension://" + support::ascii_upper(ORVESSA_DEFAULT_EXTENSION_ID),
                   refused("Forbidden bridge origin")}),
    [](const auto& info) { return std::string(info.param.name); });

struct ExtensionIdCase {
    const char* name;
    std::optional<std::string> env;
    // nullopt means that the policy has no extension origin at all, not that it uses the default.
    std::optional<std::string> extension_origin;
};

class ExtensionId : public ::testing::TestWithParam<ExtensionIdCase> {};

// Looks at the stored field and then at the decision made from it, so a field that is set but
// ignored would be noticed.
TEST_P(ExtensionId, DecidesTheExtensionOrigin) {
    const auto& c = GetParam();
    const auto policy = OriginPolicy::from_values(std::nullopt, c.env);
    EXPECT_EQ(policy.chrome_extension_origin, c.extension_origin);
    if (!c.extension_origin) {
        // Not even the built-in extension gets in.
        EXPECT_EQ(policy.allowed_origin(default_extension), refused("Forbidden bridge origin"));
    } else {
        EXPECT_EQ(policy.allowed_origin(*c.extension_origin), *c.extension_origin);
    }
}

// All sixteen letters from a to p, twice, for the required length of 32. The cases below change it
// by one step: substr(1) leaves 31 letters, an added "a" makes 33, and replacing the first letter
// keeps 32 but puts in a bad character.
const std::string a_to_p = "abcdefghijklmnopabcdefghijklmnop";

// Only an unset value falls back to the default. A value that is present but empty or malformed
// switches the extension off, so a typing error never lets the built-in one in. A valid value is
// trimmed and stored in lower case.
INSTANTIATE_TEST_SUITE_P(
    FromValues, ExtensionId,
    ::testing::Values(
        ExtensionIdCase{"unset_uses_default", std::nullopt, default_extension},
        ExtensionIdCase{"empty", "", std::nullopt},
        ExtensionIdCase{"blank", "  ", std::nullopt},
        ExtensionIdCase{"lower_case", a_to_p, "chrome-extension://" + a_to_p},
        ExtensionIdCase{"upper_case_trimmed", " " + support::ascii_upper(a_to_p) + "\n",
                        "chrome-extension://" + a_to_p},
        ExtensionIdCase{"too_short", a_to_p.substr(1), std::nullopt},
        ExtensionIdCase{"too_long", a_to_p + "a", std::nullopt},
        ExtensionIdCase{"letter_after_p", "q" + a_to_p.substr(1), std::nullopt},
        ExtensionIdCase{"digit", "1" + a_to_p.substr(1), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Builds the expected set from the five built-in origins and the given extras. decltype ties it to
// the field's own container type, so the two can be compared directly.
decltype(OriginPolicy::allowed_origins) built_ins_and(std::initializer_list<std::string> extra) {
    decltype(OriginPolicy::allowed_origins) set = {"http://127.0.0.1:8081", "http://localhost:8081",
                                           "http://127.0.0.1:8082", "http://localhost:8082",
                                           ORVESSA_HOSTED_CONFIGURATOR_ORIGIN};
    set.insert(extra);
    return set;
}

TEST(OriginPolicy, AllowedOriginsVariableAddsTrimmedItemsAsWritten) {
    // The list splits into five items, two of them blank and dropped. The last repeats a built-in
    // origin and adds nothing, so two extras remain.
    const auto policy = OriginPolicy::from_values(
        " https://a.example ,,https://B.example/ , ,http://localhost:8081", std::nullopt);
    EXPECT_EQ(policy.allowed_origins, built_ins_and({"https://a.example", "https://B.example/"}));
    // The request loses its slash and then equals the stored item.
    EXPECT_EQ(policy.allowed_origin("https://a.example/"), "https://a.example");
    // The stored item has a capital B, and the comparison respects case.
    EXPECT_EQ(policy.allowed_origin("https://b.example"), refused("Forbidden bridge origin"));
    // Request origins lose their trailing slash, so an item written with one never matches.
    EXPECT_EQ(policy.allowed_origin("https://B.example/"), refused("Forbidden bridge origin"));
}

TEST(OriginPolicy, WildcardCannotBeAllowedThroughTheVariable) {
    const auto policy = OriginPolicy::from_values("*", std::nullopt);
    // The wildcard message, not the forbidden one, shows that the request is turned away as a
    // wildcard whatever the list contains.
    EXPECT_EQ(policy.allowed_origin("*"), refused("Wildcard bridge origin rejected"));
}

// Sets the two policy variables for one test and restores them afterwards.
class PolicyEnvironment : public ::testing::Test {
protected:
    // Clears both variables so that settings of the calling shell cannot change a result.
    void SetUp() override {
        for (const char* name : names) {
            // The value is copied into a string before the variable is removed, because the
            // pointer from getenv may not outlive that change.
            if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
            ::unsetenv(name);
        }
    }
    void TearDown() override {
        // A variable that was unset before the test has no saved entry, so it has to be removed
        // here. Restoring alone would leave the test's value behind.
        for (const char* name : names) ::unsetenv(name);
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    // Setup and teardown both go through this list, so a further variable used by a test must be
    // added here.
    static constexpr const char* names[] = {"ORVESSA_BRIDGE_ALLOWED_ORIGINS",
                                            "ORVESSA_BRIDGE_CHROME_EXTENSION_ID"};

private:
    // Name and value of each variable that was set at the start; an empty value is saved too,
    // since it differs from unset.
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(PolicyEnvironment, ReadsBothVariables) {
    ::setenv("ORVESSA_BRIDGE_ALLOWED_ORIGINS", "https://a.example", 1);
    ::setenv("ORVESSA_BRIDGE_CHROME_EXTENSION_ID", "", 1);
    // The policy must be made after the setenv calls, as it takes its values from the environment
    // at this point.
    const auto policy = OriginPolicy::from_default_sources();
    EXPECT_EQ(policy.allowed_origins, built_ins_and({"https://a.example"}));
    EXPECT_EQ(policy.chrome_extension_origin, std::nullopt);
}

TEST_F(PolicyEnvironment, ValuesThatAreNotUtf8CountAsUnset) {
    ::setenv("ORVESSA_BRIDGE_ALLOWED_ORIGINS", "https://a.example,\xFF", 1);
    ::setenv("ORVESSA_BRIDGE_CHROME_EXTENSION_ID", "\xC0", 1);
    const auto policy = OriginPolicy::from_default_sources();
    EXPECT_EQ(policy.allowed_origins, built_ins_and({}));
    EXPECT_EQ(policy.chrome_extension_origin, default_extension);
}

}  // namespace
}  // namespace orvessa::security
