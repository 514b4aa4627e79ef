#include "support/json_writer.hpp"

#include <boost/container/small_vector.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/serializer.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace orvessa::support {
namespace {

std::string_view key_of(const boost::json::key_value_pair& member) {
    return {member.key().data(), member.key().size()};
}

// A finite double in the shortest text that reads back to the same value, laid out the usual
// way for JSON numbers: plain digits for ordinary magnitudes ("21.5", "100000.0", "0.001"),
// an exponent only for very large or small ones ("1e16", "1.5e-7"). Boost.JSON would write
// "2.15E1" for 21.5, which is valid but not the number as sent.
void append_double(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, end - buffer);  // e.g. "-2.15e+01"
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    const auto e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    const auto exponent_text = text.substr(e + 1);
    std::from_chars(exponent_text.data() + (exponent_text.front() == '+'), exponent_text.data() + exponent_text.size(),
                    exponent);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const int length = static_cast<int>(digits.size());
    const int point = exponent + 1;  // digits before the decimal point
    if (point >= length && point <= 16) {
        out += digits;
        out.append(point - length, '0');
        out += ".0";
    } else if (point > 0 && point <= 16) {
        out.append(digits, 0, point);
        out += '.';
        out.append(digits, point);
    } else if (point > -5 && point <= 0) {
        out += "0.";
        out.append(-point, '0');
        out += digits;
    } else {
        out += digits.front();
        if (length > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += std::to_string(point - 1);
    }
}

// Where the sorted writer puts its text: the text itself, or only its length. Members are
// sorted only for the text, since their order does not change the length.
struct TextSink {
    static constexpr bool sorts = true;
    std::string text;
    void put(std::string_view piece) { text += piece; }
};

struct LengthSink {
    static constexpr bool sorts = false;
    std::size_t length = 0;
    void put(std::string_view piece) { length += piece.size(); }
};

// Scalars and keys go through Boost.JSON's own serialiser, so both writers escape alike; its
// text is taken piece by piece, without a string of its own.
template <class Sink>
void drain(Sink& sink, boost::json::serializer& serializer) {
    char piece[512];
    while (!serializer.done()) sink.put(serializer.read(piece, sizeof piece));
}

template <class Sink>
void put_sorted(Sink& sink, boost::json::serializer& serializer, const boost::json::value& value) {
    if (const auto* object = value.if_object()) {
        // Held in place for objects of up to 16 members, which are most: no allocation per object.
        boost::container::small_vector<const boost::json::key_value_pair*, 16> members;
        for (const auto& member : *object) members.push_back(&member);
        // std::string_view compares through char_traits<char>, i.e. as unsigned bytes.
        if constexpr (Sink::sorts) std::ranges::sort(members, {}, [](const auto* member) { return key_of(*member); });
        sink.put("{");
        for (const auto* member : members) {
            if (member != members.front()) sink.put(",");
            serializer.reset(member->key());
            drain(sink, serializer);
            sink.put(":");
            put_sorted(sink, serializer, member->value());
        }
        sink.put("}");
    } else if (const auto* array = value.if_array()) {
        sink.put("[");
        for (std::size_t i = 0; i < array->size(); ++i) {
            if (i != 0) sink.put(",");
            put_sorted(sink, serializer, (*array)[i]);
        }
        sink.put("]");
    } else if (value.is_double()) {
        std::string text;
        append_double(text, value.get_double());
        sink.put(text);
    } else {
        serializer.reset(&value);
        drain(sink, serializer);
    }
}

}  // namespace

std::string compact_json(const boost::json::value& value) {
    return boost::json::serialize(value);
}

std::string sorted_json(const boost::json::value& value) {
    TextSink sink;
    boost::json::serializer serializer;
    put_sorted(sink, serializer, value);
    return std::move(sink.text);
}

std::size_t sorted_json_length(const boost::json::value& value) {
    LengthSink sink;
    boost::json::serializer serializer;
    put_sorted(sink, serializer, value);
    return sink.length;
}

}  // namespace orvessa::support
