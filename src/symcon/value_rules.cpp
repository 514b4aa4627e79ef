/*
 * Checks JSON members by type, range and length, and builds the flags, typed values and profiles
 * of an import from them. The overloads taking an object look the member up through field() and
 * pass it to the overload taking a value, so a missing member and a malformed one fail alike. The
 * first failure returns at once and no partial object leaves a function. The functions share no
 * state, so they can be called in any order.
 */
#include "symcon/value_rules.hpp"

#include "support/checked.hpp"
#include "support/text.hpp"
#include "symcon/messages.hpp"

#include <boost/json/array.hpp>
#include <boost/json/string.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace orvessa::symcon {
namespace {

namespace json = boost::json;

std::unexpected<std::string> failure(std::string_view message = messages::unreadable) {
    return support::fail(message);
}

// Counts lead bytes and skips continuation bytes, so the input has to be valid UTF-8. The bytes C3
// A9 count as 1 unit, F0 9F 98 80 as 2, a surrogate pair in UTF-16.
std::size_t utf16_units(std::string_view utf8) {
    std::size_t units = 0;
    for (unsigned char byte : utf8) {
        if ((byte & 0xC0) == 0x80) continue;  // continuation byte
        units += byte >= 0xF0 ? 2 : 1;        // four-byte sequences lie outside the BMP
    }
    return units;
}

Checked<bool> boolean(const json::object& object, std::string_view name) {
    ORVESSA_TRY(member, field(object, name));
    if (const auto* flag = (*member)->if_bool()) return *flag;
    return failure();
}

// The limit is in bytes, not UTF-16 units, and control characters such as line breaks pass, unlike
// in text().
Checked<json::value> string_value(const json::value& value) {
    const auto* string = value.if_string();
    if (!string || string->size() > 4096) return failure();
    return value;
}

Checked<json::value> finite_member(const json::object& object, std::string_view name) {
    ORVESSA_TRY(member, field(object, name));
    return finite(**member);
}

// An association's "Value" by the profile type; booleans are written as 0 or 1.
Checked<json::value> association_value(const json::value& value, std::int64_t type) {
    // Type 0 takes a JSON boolean alone, so a number 1 is refused there although 1 is what true is
    // written as. The default branch stands for type 3, because profile() has already matched the
    // type against a ProfileType from 0 to 3.
    switch (type) {
        case 0:
            if (const auto* flag = value.if_bool()) return json::value(*flag ? 1 : 0);
            return failure();
        case 1:
        case 2:
            return finite(value);
        default:
            return string_value(value);
    }
}

Checked<json::object> association(const json::value& element, std::int64_t type) {
    const auto* object = element.if_object();
    if (!object) return failure();
    ORVESSA_TRY(raw_value, field(*object, "Value"));
    ORVESSA_TRY(value, association_value(**raw_value, type));
    ORVESSA_TRY(name, text(*object, "Name", true));
    ORVESSA_TRY(icon, text(*object, "Icon", true));
    // Admits -1 besides the 24-bit range 0 to 0xFFFFFF.
    ORVESSA_TRY(color, integer(*object, "Color", -1, 16777215));
    return json::object{{"color", *color}, {"icon", *icon}, {"name", *name}, {"value", std::move(*value)}};
}

// The test for emptiness is needed because all_of is true for an empty range; without it "8."
// would pass as a version.
bool all_digits(std::string_view piece) {
    return !piece.empty() && std::ranges::all_of(piece, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Checked<std::int64_t> integer(const json::value& value, std::int64_t low, std::int64_t high) {
    std::int64_t number = 0;
    // Signed integers skip the conversion to double, which would round some values above 2^53.
    if (const auto* exact = value.if_int64()) {
        number = *exact;
    } else if (value.is_uint64() || value.is_double()) {
        // Beyond the signed range or written with a fraction or exponent: only a float that
        // holds an integer counts.
        const double approx = value.is_uint64() ? static_cast<double>(value.get_uint64()) : value.get_double();
        // The magnitude test must come before the cast: converting a double outside the 64-bit
        // range is undefined, and 9e18 lies below 2^63, about 9.22e18. So 1e2 becomes 100, while
        // 3.5 and 1e19 fail.
        if (!std::isfinite(approx) || std::fabs(approx) > 9e18 || std::trunc(approx) != approx) return failure();
        number = static_cast<std::int64_t>(approx);
    } else {
        return failure();
    }
    if (number < low || number > high) return failure();
    return number;
}

Checked<std::string> text(const json::value& value, bool allow_empty) {
    const auto* string = value.if_string();
    if (!string) return failure();
    const std::string_view view(string->data(), string->size());
    // Measured before trimming, so surrounding white space counts towards the 256 units.
    if (utf16_units(view) > 256) return failure();
    if (!allow_empty && support::trim(view).empty()) return failure();
    // The cast keeps bytes from 0x80 up out of the control range; where char is signed they would
    // be negative and so less than 0x20, and any non-ASCII text would be refused. Tabs and line
    // breaks do fail here.
    if (std::ranges::any_of(view, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
        return failure();
    }
    return std::string(view);
}

Checked<std::int64_t> integer(const json::object& object, std::string_view name, std::int64_t low,
                              std::int64_t high) {
    ORVESSA_TRY(member, field(object, name));
    return integer(**member, low, high);
}

Checked<std::string> text(const json::object& object, std::string_view name, bool allow_empty) {
    ORVESSA_TRY(member, field(object, name));
    return text(**member, allow_empty);
}

// The pointer refers into the given object, so it is valid only while that object lives and is not
// modified.
Checked<const json::value*> field(const json::object& object, std::string_view name) {
    if (const auto* member = object.if_contains(name)) return member;
    return failure();
}

Checked<json::value> finite(const json::value& value) {
    // Integers are returned without conversion, so a large 64-bit number keeps all its digits.
    if (value.is_int64() || value.is_uint64()) return value;
    if (const auto* number = value.if_double(); number && std::isfinite(*number)) return value;
    return failure();
}

json::object Flags::to_json() const {
    return json::object{{"disabled", disabled}, {"hidden", hidden}, {"readOnly", read_only}};
}

Checked<Flags> flags(const json::object& record) {
    ORVESSA_TRY(hidden, boolean(record, "ObjectIsHidden"));
    ORVESSA_TRY(disabled, boolean(record, "ObjectIsDisabled"));
    ORVESSA_TRY(read_only, boolean(record, "ObjectIsReadOnly"));
    // Positional: the order must follow the fields of Flags. All three are bool, so a swapped pair
    // would still compile.
    return Flags{*hidden, *disabled, *read_only};
}

Checked<json::object> typed(const json::value& value, std::int64_t type) {
    switch (type) {
        case 0:
            if (value.is_bool()) return json::object{{"type", "boolean"}, {"value", value}};
            return failure();
        case 1: {
            // The checked number is stored, not the original value, so 3.0 is written as 3. A type
            // 2 value, by contrast, is kept as it was sent.
            ORVESSA_TRY(number, integer(value, -max_safe_integer, max_safe_integer));
            return json::object{{"type", "integer"}, {"value", *number}};
        }
        case 2: {
            ORVESSA_TRY(number, finite(value));
            return json::object{{"type", "float"}, {"value", std::move(*number)}};
        }
        case 3: {
            ORVESSA_TRY(string, string_value(value));
            return json::object{{"type", "string"}, {"value", std::move(*string)}};
        }
        default:
            return failure();
    }
}

// Name, type and association count are tested before the remaining members, so a profile replaced
// during the import is reported as changed even if another member would also fail.
Checked<json::object> profile(const json::value& answer, std::string_view name, std::int64_t type) {
    const auto* object = answer.if_object();
    if (!object) return failure();

    ORVESSA_TRY(profile_name, text(*object, "ProfileName", false));
    if (*profile_name != name) return failure(messages::changed);
    // A type outside 0 to 3 is unreadable, a valid but different one is a change: when 1 is
    // expected, 7 gives the first message and 2 the second.
    ORVESSA_TRY(profile_type, integer(*object, "ProfileType", 0, 3));
    if (*profile_type != type) return failure(messages::changed);
    ORVESSA_TRY(raw_associations, field(*object, "Associations"));
    const auto* elements = (*raw_associations)->if_array();
    if (!elements) return failure();
    if (elements->size() > 256) return failure(messages::changed);

    ORVESSA_TRY(read_only, boolean(*object, "IsReadOnly"));
    ORVESSA_TRY(digits, integer(*object, "Digits", 0, max_object_id));
    ORVESSA_TRY(min_value, finite_member(*object, "MinValue"));
    ORVESSA_TRY(max_value, finite_member(*object, "MaxValue"));
    ORVESSA_TRY(step_size, finite_member(*object, "StepSize"));
    ORVESSA_TRY(prefix, text(*object, "Prefix", true));
    ORVESSA_TRY(suffix, text(*object, "Suffix", true));
    ORVESSA_TRY(icon, text(*object, "Icon", true));

    json::array associations;
    associations.reserve(elements->size());
    for (const auto& element : *elements) {
        // One bad association fails the whole profile; none is skipped.
        ORVESSA_TRY(entry, association(element, type));
        associations.emplace_back(std::move(*entry));
    }
    return json::object{
        {"associations", std::move(associations)},
        {"digits", *digits},
        {"icon", std::move(*icon)},
        {"isReadOnly", *read_only},
        {"maxValue", std::move(*max_value)},
        {"minValue", std::move(*min_value)},
        {"prefix", std::move(*prefix)},
        {"profileName", std::move(*profile_name)},
        {"profileType", *profile_type},
        {"stepSize", std::move(*step_size)},
        {"suffix", std::move(*suffix)},
    };
}

bool is_supported_kernel(std::string_view version) {
    std::vector<std::string_view> pieces;
    while (true) {
        const auto dot = version.find('.');
        // Without a further dot the count is npos and substr takes the rest. A trailing dot leaves
        // an empty last piece, which all_digits refuses.
        pieces.push_back(version.substr(0, dot));
        if (dot == std::string_view::npos) break;
        version.remove_prefix(dot + 1);
    }
    if (pieces.size() < 2 || pieces.size() > 3) return false;
    if (!std::ranges::all_of(pieces, all_digits)) return false;
    const std::string_view major = pieces.front();
    // Reading front() relies on the digit check above, which has ruled out an empty piece.
    if (major.front() == '0') return false;
    // With no leading zero, two or more digits mean at least 10, so only a single digit has to be
    // compared with 8.
    return major.size() > 1 || major.front() >= '8';
}

}  // namespace orvessa::symcon
