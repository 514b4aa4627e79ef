/*
 * Checks text made from template arguments: string pieces joined in order, and whole numbers
 * written in decimal.
 */
#include "support/constant_text.hpp"
#include "support/product.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace orvessa::support {
namespace {

// The blanks belong to the pieces, since joining puts no separator between them; the empty one
// adds nothing.
constexpr std::array<std::string_view, 4> pieces{"am ", "", "start", " -W"};
constexpr std::array<std::string_view, 0> no_pieces{};

TEST(ConstantText, JoinsPiecesAndWritesDecimals) {
    EXPECT_EQ(joined_text<pieces>, "am start -W");
    EXPECT_EQ(joined_text<no_pieces>, "");
    // Zero still yields one digit, not an empty text.
    EXPECT_EQ(decimal_text<0>, "0");
    EXPECT_EQ(decimal_text<9>, "9");
    EXPECT_EQ(decimal_text<10>, "10");
    EXPECT_EQ(decimal_text<38950>, "38950");
    // The widest case, 20 digits.
    EXPECT_EQ(decimal_text<std::numeric_limits<unsigned long long>::max()>, "18446744073709551615");
    // The listen address as the wire knows it.
    EXPECT_EQ(listen_authority, "127.0.0.1:38950");
}

}  // namespace
}  // namespace orvessa::support
