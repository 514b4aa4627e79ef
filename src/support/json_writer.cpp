#include "support/json_writer.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <string_view>
#include <vector>

namespace orvessa::support {
namespace {

std::string_view key_of(const boost::json::key_value_pair& member) {
    return {member.key().data(), member.key().size()};
}

// Scalars and keys go through Boost.JSON's own serialiser, so both writers escape alike.
void append_sorted(std::string& out, const boost::json::value& value) {
    if (const auto* object = value.if_object()) {
        std::vector<const boost::json::key_value_pair*> members;
        members.reserve(object->size());
        for (const auto& member : *object) members.push_back(&member);
        // std::string_view compares through char_traits<char>, i.e. as unsigned bytes.
        std::ranges::sort(members, {}, [](const auto* member) { return key_of(*member); });
        out += '{';
        for (const auto* member : members) {
            if (member != members.front()) out += ',';
            out += boost::json::serialize(member->key());
            out += ':';
            append_sorted(out, member->value());
        }
        out += '}';
    } else if (const auto* array = value.if_array()) {
        out += '[';
        for (std::size_t i = 0; i < array->size(); ++i) {
            if (i != 0) out += ',';
            append_sorted(out, (*array)[i]);
        }
        out += ']';
    } else {
        out += boost::json::serialize(value);
    }
}

}  // namespace

std::string compact_json(const boost::json::value& value) {
    return boost::json::serialize(value);
}

std::string sorted_json(const boost::json::value& value) {
    std::string out;
    append_sorted(out, value);
    return out;
}

}  // namespace orvessa::support
