/*
 * Trims, splits, checks and converts text held as bytes that need not be valid UTF-8.
 * sequence_length decodes one sequence at the front of a view, and trim, utf8_lossy and
 * is_valid_utf8 step through their input with it, each answering a length of 0 in its own way:
 * stop, replace or reject. It reads the first byte without a check, so its callers test for empty
 * input first. The other helpers work on single bytes.
 */
#include "support/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace orvessa::support {
namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it is not one.
// On failure `invalid_length` is the length of the maximal subpart that must be replaced.
std::size_t sequence_length(std::string_view s, char32_t& code_point, std::size_t& invalid_length) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    invalid_length = 1;
    if (b0 < 0x80) {
        code_point = b0;
        return 1;
    }
    std::size_t need;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    // C0 and C1 could only start overlong forms of ASCII, so two-byte sequences begin at C2.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
        code_point = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        code_point = b0 & 0x0F;
        // Some lead bytes narrow the range of the second byte: after E0 it keeps out overlong
        // forms, after ED the surrogates D800 to DFFF.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        code_point = b0 & 0x07;
        // Likewise F0 keeps out overlong forms, and F4 anything above 10FFFF.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < need; ++i) {
        if (i >= s.size()) return 0;
        const auto b = static_cast<unsigned char>(s[i]);
        const unsigned char min = i == 1 ? lo : 0x80;
        const unsigned char max = i == 1 ? hi : 0xBF;
        if (b < min || b > max) return 0;
        code_point = (code_point << 6) | (b & 0x3F);
        // Grows only after a byte has passed. In E2 82 41 the 82 raises it to 2 and 41 fails, so
        // two bytes are replaced and 41 is read afresh.
        invalid_length = i + 1;
    }
    return need;
}

}  // namespace

std::string_view take_line(std::string_view& text) {
    const auto end = text.find('\n');
    const auto line = text.substr(0, end);
    // Text without a newline is taken whole and leaves nothing, just as "a\n" does after giving
    // "a". A carriage return before the newline stays in the line.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    return line;
}

std::string_view trim(std::string_view text) {
    // Leading white space.
    while (!text.empty()) {
        char32_t c;
        std::size_t bad;
        const auto n = sequence_length(text, c, bad);
        if (n == 0 || !is_white_space(c)) break;
        text.remove_prefix(n);
    }
    // Trailing white space: step back to the start of the last sequence.
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        // Steps back over at most three continuation bytes, since a sequence has no more than four
        // bytes.
        while (start > 0 && text.size() - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        char32_t c;
        std::size_t bad;
        const auto tail = text.substr(start);
        const auto n = sequence_length(tail, c, bad);
        // The sequence must reach exactly to the end. With a space followed by a stray 80, the
        // step back lands on the space, whose length 1 is not the tail's 2, so nothing is trimmed.
        if (n == 0 || n != tail.size() || !is_white_space(c)) break;
        text.remove_suffix(n);
    }
    return text;
}

bool is_printable_header_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char ch) {
        const auto b = static_cast<unsigned char>(ch);
        return b == '\t' || (b >= 0x20 && b <= 0x7E);
    });
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& ch : out) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (auto& ch : out) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        char32_t c;
        std::size_t bad;
        const auto n = sequence_length(bytes, c, bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // The invalid length is at least 1, so the loop moves on after every replacement.
            bytes.remove_prefix(bad);
        } else {
            out.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        char32_t c;
        std::size_t bad;
        const auto n = sequence_length(bytes, c, bad);
        if (n == 0) return false;
        bytes.remove_prefix(n);
    }
    return true;
}

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                char escape[12];
                std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += escape;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

}  // namespace orvessa::support
