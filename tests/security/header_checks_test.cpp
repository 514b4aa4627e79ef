#include "security/header_checks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvessa::security {
namespace {

TEST(ValidateHost, AcceptsOnlyTheLoopbackAddressWithThePort) {
    // Outer blanks and tabs are trimmed before the comparison.
    for (const char* host : {"127.0.0.1:38950", " 127.0.0.1:38950\t"}) {
        EXPECT_TRUE(validate_host(host).has_value()) << host;
    }
    const support::Refusal refusal{403, "Forbidden bridge host"};
    // The match covers the whole text, so a longer port such as 389500 or a suffix after the right
    // port is refused, and so are other names for the loopback address.
    for (const char* host : {"", "localhost:38950", "LOCALHOST:38950", "127.0.0.1", "[::1]:38950",
                             "127.0.0.1:38951", "127.0.0.1:389500", "127.0.0.2:38950",
                             "127.0.0.1:38950.evil.example", "evil.example"}) {
        const auto result = validate_host(host);
        // This must stop the test on failure, because error() may be called only when the result
        // holds no value.
        ASSERT_FALSE(result.has_value()) << host;
        EXPECT_EQ(result.error(), refusal) << host;
    }
}

TEST(ValidateHostLineCount, OneHostLineAtMost) {
    EXPECT_TRUE(validate_host_line_count(0).has_value());
    EXPECT_TRUE(validate_host_line_count(1).has_value());
    for (const std::size_t lines : {2u, 3u}) {
        EXPECT_EQ(validate_host_line_count(lines), std::unexpected(support::Refusal{400, "Duplicate bridge host"}))
            << lines;
    }
}

TEST(FramedByChunkedCoding, TheLastCodingOfAllLinesMustBeChunked) {
    const struct {
        std::vector<std::string_view> lines;
        bool framed;
    } cases[] = {
        {{}, true},
        {{"chunked"}, true},
        {{"Chunked"}, true},
        {{" gzip ,\tchunked "}, true},
        {{"chunked,"}, true},  // an empty list item names no coding
        {{"identity", "chunked"}, true},
        {{"identity"}, false},
        {{"chunked, identity"}, false},
        {{"xchunked"}, false},
        {{"chunkedx"}, false},
        {{"chunked;q=1"}, false},
        {{"chunked", "identity"}, false},
        {{"chunked", ""}, true},
        {{""}, false},
        {{" , "}, false},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto line : c.lines) shown += "[" + std::string(line) + "]";
        EXPECT_EQ(framed_by_chunked_coding(c.lines), c.framed) << shown;
    }
}

TEST(PrivateNetworkRequested, OnlyTrueInAnyCase) {
    for (const char* value : {"true", "TRUE", " True\t"}) {
        EXPECT_TRUE(private_network_requested(value)) << value;
    }
    // The value is compared whole after trimming, not searched or split: "true,true" and "truer"
    // are both false.
    for (const char* value : {"", "false", "yes", "1", "true,true", "truer"}) {
        EXPECT_FALSE(private_network_requested(value)) << value;
    }
    EXPECT_FALSE(private_network_requested(std::nullopt));
}

struct PreflightCase {
    const char* name;
    // Absent and empty differ here: nullopt passes as nothing requested, while "" is refused as a
    // method.
    std::optional<std::string_view> method;
    std::optional<std::string_view> headers;
    std::optional<std::string_view> refusal;  // nullopt when accepted
};

class Preflight : public ::testing::TestWithParam<PreflightCase> {};

TEST_P(Preflight, ChecksMethodThenHeaders) {
    const auto& c = GetParam();
    const auto result = validate_preflight_request(c.method, c.headers);
    // The streamed error() is evaluated only when the expectation fails, so it is not called on an
    // accepted result.
    if (!c.refusal) {
        EXPECT_TRUE(result.has_value()) << result.error().message;
    } else {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), (support::Refusal{403, std::string(*c.refusal)}));
    }
}

constexpr std::string_view bad_method = "Forbidden bridge CORS method";
constexpr std::string_view bad_header = "Forbidden bridge CORS header";

// Header names are split at commas, trimmed and compared without regard to case, and empty items
// are skipped. "content-type authorization" has no comma, so it is one unknown name. The case with
// DELETE and x-custom has both faults and must report the method.
INSTANTIATE_TEST_SUITE_P(
    Cases, Preflight,
    ::testing::Values(
        PreflightCase{"nothing_requested", std::nullopt, std::nullopt, std::nullopt},
        PreflightCase{"lower_case_post_and_headers", "post", "content-type, AUTHORIZATION",
                      std::nullopt},
        PreflightCase{"get", " GET ", std::nullopt, std::nullopt},
        PreflightCase{"options", "Options", std::nullopt, std::nullopt},
        PreflightCase{"empty_items_skipped", std::nullopt, " ,Content-Type,, ,", std::nullopt},
        PreflightCase{"empty_header_list", std::nullopt, "", std::nullopt},
        PreflightCase{"empty_method", "", std::nullopt, bad_method},
        PreflightCase{"blank_method", " \t", std::nullopt, bad_method},
        PreflightCase{"put", "PUT", std::nullopt, bad_method},
        PreflightCase{"method_with_suffix", "GETS", std::nullopt, bad_method},
        PreflightCase{"method_checked_first", "DELETE", "x-custom", bad_method},
        PreflightCase{"custom_header", "POST", "content-type, x-custom", bad_header},
        PreflightCase{"names_joined_by_space", std::nullopt, "content-type authorization",
                      bad_header}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvessa::security
