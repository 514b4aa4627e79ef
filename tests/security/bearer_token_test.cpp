/*
 * Checks how a session token is taken from an authorization header or from a query string. The
 * header form is strict and ends in a token or one fixed 401 refusal. The query form gives an
 * optional instead, so a caller sees absence and not a refusal.
 */
#include "security/bearer_token.hpp"

#include <gtest/gtest.h>

namespace orvessa::security {
namespace {

TEST(BearerToken, TakesTheTokenAfterTheExactPrefix) {
    const struct {
        const char* header;
        const char* token;
    } accepted[] = {
        {"Bearer abc123", "abc123"},
        {"Bearer     abc123", "abc123"},
        {"  Bearer abc123 \t", "abc123"},
        {"Bearer \tabc123", "abc123"},
        {"Bearer abc def", "abc def"},
    };
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(bearer_token(c.header), c.token);
    }
}

TEST(BearerToken, EveryRefusalIsAMissingToken) {
    const support::Refusal missing{401, "Missing bridge session token"};
    // The prefix includes its space: "Bearer \tabc123" passes above, while "Bearer\tabc123" fails
    // here. Control bytes, 7F and bytes outside ASCII also turn a token away.
    const std::optional<std::string_view> refused[] = {
        std::nullopt,
        "",
        "bearer abc123",
        "BEARER abc123",
        "Bearer",
        "Bearer ",
        "Bearer    \t",
        "Bearer\tabc123",
        "Bearerabc123",
        "Basic YWJjOmRlZg==",
        "abc123",
        "Bearer abc\x01",
        "Bearer caf\xC3\xA9",
        "Bearer abc\x7F",
    };
    for (const auto& header : refused) {
        SCOPED_TRACE(header.value_or("(absent)"));
        EXPECT_EQ(bearer_token(header), std::unexpected(missing));
    }
}

TEST(QueryToken, FirstNonBlankTokenItemAsWritten) {
    const struct {
        const char* query;
        std::optional<std::string> token;
    } cases[] = {
        {"token=abc", "abc"},
        {"a=1&token=abc&b=2", "abc"},
        {"token=abc&token=def", "abc"},
        {"token=%61bc%3D", "%61bc%3D"},
        {"token=a=b", "a=b"},
        {"token=&token=abc", "abc"},
        {"token=%20&token=abc", "%20"},
        {"token=\t&token=abc", "abc"},
        {"token&token=abc", "abc"},
        {"tokenx=abc", std::nullopt},
        {"Token=abc", std::nullopt},
        {"x=token=abc", std::nullopt},
        {"token", std::nullopt},
        {"token=", std::nullopt},
        {"", std::nullopt},
        {"&&", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(query_token(c.query), c.token);
    }
}

}  // namespace
}  // namespace orvessa::security
