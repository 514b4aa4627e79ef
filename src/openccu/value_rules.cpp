/*
 * Converts loosely typed JSON values into the plain texts and arrays an import works with. text()
 * decides which scalars have a text form, and label() and description() build on it, so a change
 * there reaches both. Unusable members are left out quietly, while a wrong outer type or too many
 * elements is an error.
 */
#include "openccu/value_rules.hpp"

#include "openccu/messages.hpp"
#include "support/checked.hpp"

#include <boost/json/string.hpp>

#include <charconv>

namespace orvessa::openccu {
namespace {

namespace json = boost::json;

constexpr std::size_t max_label_bytes = 256;

// The shortest text that reads back as the same double, with ".0" on integral values so that
// a float stays recognisable as one (1.0, 1.5, 1e+300).
std::string float_text(double number) {
    // The longest shortest-form double, such as -2.2250738585072014e-308, takes 24 characters, so
    // the buffer always suffices.
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
    std::string out(buffer, end);
    // 3.0 is first written as "3" and becomes "3.0"; 1e+300 already contains an "e" and stays
    // unchanged.
    if (out.find_first_of(".en") == std::string::npos) out += ".0";  // "n" of inf and nan
    return out;
}

}  // namespace

std::optional<std::string> text(const json::value& value) {
    switch (value.kind()) {
        case json::kind::string:
            return std::string(value.get_string().data(), value.get_string().size());
        case json::kind::int64:
            return std::to_string(value.get_int64());
        case json::kind::uint64:
            return std::to_string(value.get_uint64());
        case json::kind::double_:
            return float_text(value.get_double());
        case json::kind::bool_:
            return value.get_bool() ? "true" : "false";
        default:
            return std::nullopt;
    }
}

std::optional<std::string> label(const json::value& value) {
    auto read = text(value);
    if (!read || read->empty() || read->find('\0') != std::string::npos) return std::nullopt;
    if (read->size() > max_label_bytes) {
        // cut indexes the first byte to drop. If a two-byte character fills bytes 255 and 256,
        // byte 256 is a continuation byte, so cut moves back to 255 and the whole character goes.
        std::size_t cut = max_label_bytes;
        while (cut > 0 && (static_cast<unsigned char>((*read)[cut]) & 0xC0) == 0x80) --cut;
        read->resize(cut);
    }
    return read;
}

std::expected<json::object, std::string> description(const json::value& value) {
    const auto* object = value.if_object();
    if (!object) return support::fail(messages::invalid_description);
    json::object out;
    out.reserve(object->size());
    for (const auto& member : *object) {
        if (auto single = text(member.value())) {
            out[member.key()] = std::move(*single);
            continue;
        }
        const auto* elements = member.value().if_array();
        if (!elements) continue;
        json::array texts;
        // One element without a text, such as null or a nested object, discards the whole array
        // rather than leaving a gap. An empty array stays complete and is kept.
        bool complete = true;
        for (const auto& element : *elements) {
            auto piece = text(element);
            if (!piece) {
                complete = false;
                break;
            }
            texts.emplace_back(std::move(*piece));
        }
        if (complete) out[member.key()] = std::move(texts);
    }
    return out;
}

std::expected<json::array, std::string> rows(json::value value, std::size_t limit) {
    auto* elements = value.if_array();
    if (!elements || elements->size() > limit) return support::fail(messages::invalid_catalog);
    return std::move(*elements);
}

}  // namespace orvessa::openccu
