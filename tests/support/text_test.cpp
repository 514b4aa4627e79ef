/*
 * Checks the text helpers on raw bytes: trimming, line splitting, header values, UTF-8 repair and
 * quoting. Multibyte characters are spelled as hex escapes, so the expected results do not depend
 * on the encoding of the source.
 */
#include "support/text.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace orvessa::support {
namespace {

TEST(Text, TrimRemovesUnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trim("  a b \t\r\n"), "a b");
    EXPECT_EQ(trim("\xE3\x80\x80x\xC2\xA0"), "x");  // U+3000 and U+00A0
    EXPECT_EQ(trim(" \xC3\xA9 "), "\xC3\xA9");       // a non-space multibyte letter stays
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim("\xFF "), "\xFF");                // invalid bytes are not white space
}

TEST(Text, TakeLineSplitsAtLineFeedsAndKeepsCarriageReturns) {
    // A line feed ends a line rather than separating two, so "one\n" gives one line and "\n\n"
    // gives two empty ones.
    const struct {
        std::string_view text;
        std::vector<std::string_view> lines;
    } cases[] = {
        {"", {}},
        {"one", {"one"}},
        {"one\n", {"one"}},
        {"one\ntwo", {"one", "two"}},
        {"one\r\ntwo\r\n", {"one\r", "two\r"}},
        {"\n\n", {"", ""}},
        {"one\n\ntwo\n", {"one", "", "two"}},
    };
    for (const auto& c : cases) {
        // take_line shortens the view it is given, so the loop works on a copy and ends once
        // nothing is left.
        std::string_view rest = c.text;
        std::vector<std::string_view> lines;
        while (!rest.empty()) lines.push_back(take_line(rest));
        EXPECT_EQ(lines, c.lines) << c.text;
    }
}

TEST(Text, PrintableHeaderValue) {
    EXPECT_TRUE(is_printable_header_value("abc\t~ "));
    EXPECT_FALSE(is_printable_header_value("a\x7F"));
    EXPECT_FALSE(is_printable_header_value("caf\xC3\xA9"));
    // The explicit length 3 keeps the bytes after the NUL, where a plain literal would end at "a".
    EXPECT_FALSE(is_printable_header_value(std::string_view("a\0b", 3)));
}

TEST(Text, Utf8LossyReplacesMaximalInvalidSubparts) {
    // U+FFFD, the replacement character, in UTF-8.
    const std::string r = "\xEF\xBF\xBD";
    EXPECT_EQ(utf8_lossy("plain"), "plain");
    EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a" + r + "b");
    // A truncated three-byte sequence is one replacement, not two.
    EXPECT_EQ(utf8_lossy("\xE2\x82" "x"), r + "x");
    // Surrogates encoded in UTF-8 are invalid: each byte is replaced.
    EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), r + r + r);
    EXPECT_EQ(utf8_lossy("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
    // An overlong two-byte form of "/", which UTF-8 forbids.
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));
    EXPECT_TRUE(is_valid_utf8("\xE2\x82\xAC"));
}

TEST(DebugQuoted, EscapesLikeADebugString) {
    EXPECT_EQ(debug_quoted("No active IPv4 LAN"), "\"No active IPv4 LAN\"");
    // A control byte without a short escape is written as its hex code in braces.
    EXPECT_EQ(debug_quoted("a\"b\\c\nd\te\x01"), "\"a\\\"b\\\\c\\nd\\te\\u{1}\"");
}

}  // namespace
}  // namespace orvessa::support
