#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace orvessa::support {

// Texts the bridge composes from its constants once, at compile time, so that a fixed command
// line or address names each constant it contains instead of repeating its text. The texts
// live in static storage for the whole run.

// The pieces of `pieces` (an array of std::string_view with static storage duration, itself a
// constant) joined without separators.
template <const auto& pieces>
inline constexpr auto joined_chars = [] {
    constexpr std::size_t size = [] {
        std::size_t total = 0;
        for (const std::string_view piece : pieces) total += piece.size();
        return total;
    }();
    std::array<char, size> chars{};
    auto out = chars.begin();
    for (const std::string_view piece : pieces) out = std::ranges::copy(piece, out).out;
    return chars;
}();

template <const auto& pieces>
inline constexpr std::string_view joined_text{joined_chars<pieces>.data(), joined_chars<pieces>.size()};

// `number` in decimal digits, without leading zeros ("0" for 0).
template <unsigned long long number>
inline constexpr auto decimal_chars = [] {
    constexpr std::size_t size = [] {
        std::size_t digits = 1;
        for (auto rest = number; rest >= 10; rest /= 10) ++digits;
        return digits;
    }();
    std::array<char, size> chars{};
    auto rest = number;
    for (auto digit = chars.rbegin(); digit != chars.rend(); ++digit, rest /= 10) {
        *digit = static_cast<char>('0' + rest % 10);
    }
    return chars;
}();

template <unsigned long long number>
inline constexpr std::string_view decimal_text{decimal_chars<number>.data(), decimal_chars<number>.size()};

}  // namespace orvessa::support
