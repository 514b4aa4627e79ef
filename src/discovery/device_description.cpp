#include "discovery/device_description.hpp"

#include "discovery/xml_reader.hpp"
#include "support/text.hpp"

#include <array>
#include <clocale>
#include <cwctype>
#include <utility>

namespace orvessa::discovery {
namespace {

constexpr std::array<std::pair<std::string_view, DiscoverySource>, 9> manufacturer_sources{{
    {"roku", DiscoverySource::roku},
    {"yamaha", DiscoverySource::yamaha},
    {"denon", DiscoverySource::denon},
    {"marantz", DiscoverySource::denon},
    {"bluesound", DiscoverySource::blue_os},
    {"nad electronics", DiscoverySource::blue_os},
    {"kaleidescape", DiscoverySource::kaleidescape},
    {"trinnov", DiscoverySource::trinnov},
    {"zidoo", DiscoverySource::zidoo},
}};

// The name shown for a described device: its friendly name, else its model name.
std::string display_name(std::string_view description, std::string model_name) {
    return xml_text(description, "friendlyName").value_or(std::move(model_name));
}

// Letters and digits of every script, by the C library's UTF-8 character classes.
bool is_word_character(char32_t c) {
    // Created once, on the first call, and kept for the life of the process. If the C library
    // cannot provide this locale the handle is null and only ASCII letters and digits count.
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (c < 0x80 || !utf8) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return ::iswalnum_l(static_cast<wint_t>(c), utf8) != 0;
}

// The next code point of UTF-8 text; a byte that does not start a well-formed sequence is
// returned as U+FFFD, which separates words.
char32_t next_code_point(std::string_view& text) {
    const auto b0 = static_cast<unsigned char>(text[0]);
    // The leading bits give the sequence length, so 0xC3 means 2. A continuation byte such as 0xA9
    // matches no pattern and gets 0.
    const std::size_t length = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || length > text.size() || !support::is_valid_utf8(text.substr(0, length))) {
        text.remove_prefix(1);
        return U'\uFFFD';
    }
    // The mask drops the length bits of the first byte. For C3 A9, 0xC3 & 0x1F is 3, and 3 << 6 |
    // 0x29 is 0xE9.
    char32_t c = length == 1 ? b0 : b0 & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    text.remove_prefix(length);
    return c;
}

// True when one of the maximal runs of letters and digits in `text` is `word`.
bool has_word(std::string_view text, std::string_view word) {
    while (!text.empty()) {
        const auto start = text;
        if (!is_word_character(next_code_point(text))) continue;
        auto rest = text;
        auto end = text;
        while (!rest.empty() && is_word_character(next_code_point(rest))) end = rest;
        // The run's length is the difference of the two remaining sizes. In "qled-tv" the runs are
        // "qled" and "tv", so "tv" matches; "hdtv" is one run and does not.
        if (start.substr(0, start.size() - end.size()) == word) return true;
        text = end;
    }
    return false;
}

}  // namespace

std::optional<DescribedDevice> identify_description(std::string_view description) {
    const auto manufacturer = xml_text(description, "manufacturer");
    if (!manufacturer) return std::nullopt;
    auto model_name = xml_text(description, "modelName");
    if (!model_name) return std::nullopt;
    const auto m = support::ascii_lower(*manufacturer);
    for (const auto& [needle, source] : manufacturer_sources) {
        if (m.contains(needle)) return DescribedDevice{source, display_name(description, std::move(*model_name))};
    }
    return std::nullopt;
}

std::optional<DescribedDevice> identify_tv_description(std::string_view description) {
    const auto manufacturer = xml_text(description, "manufacturer");
    if (!manufacturer) return std::nullopt;
    auto model_name = xml_text(description, "modelName");
    if (!model_name) return std::nullopt;
    const auto model_description = xml_text(description, "modelDescription").value_or("");
    const auto m = support::ascii_lower(*manufacturer);
    const auto p = support::ascii_lower(*model_name + " " + model_description);

    DiscoverySource source;
    if (m.contains("amazon") && p.contains("fire tv")) {
        source = DiscoverySource::fire_os;
    } else if (m.contains("lg") && p.contains("webos")) {
        source = DiscoverySource::lg_webos;
    } else if (m.contains("samsung") && (has_word(p, "tv") || has_word(p, "television"))) {
        source = DiscoverySource::samsung_tv;
    } else {
        return std::nullopt;
    }
    return DescribedDevice{source, display_name(description, std::move(*model_name))};
}

std::string description_port(DiscoverySource source) {
    switch (source) {
        case DiscoverySource::roku: return "8060";
        case DiscoverySource::zidoo: return "9529";
        case DiscoverySource::blue_os: return "11000";
        case DiscoverySource::trinnov: return "44100";
        case DiscoverySource::kaleidescape: return "10000";
        default: return "80";
    }
}

}  // namespace orvessa::discovery
