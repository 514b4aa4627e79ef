/*
 * Reads a JSON object member by member and turns absent, mistyped or unexpected members into error
 * phrases. The typed readers go through required, which, like optional, notes the name it was
 * asked for in known_. finish compares the object's keys with those names, so it has to come after
 * the last read. The reader keeps only a pointer to the object and views of the names, so both
 * must outlive it.
 */
#include "support/strict_object.hpp"

#include <boost/json/value.hpp>

#include <algorithm>

namespace orvessa::support {
namespace {

std::string quoted(std::string_view name) { return "`" + std::string(name) + "`"; }

}  // namespace

std::expected<StrictObject, std::string> StrictObject::open(const boost::json::value& value) {
    if (const auto* object = value.if_object()) return StrictObject(*object);
    return std::unexpected(std::string("invalid type: expected an object"));
}

std::expected<const boost::json::value*, std::string> StrictObject::required(std::string_view name) {
    known_.push_back(name);
    if (const auto* member = object_->if_contains(name)) return member;
    return std::unexpected("missing field " + quoted(name));
}

std::expected<std::string, std::string> StrictObject::string(std::string_view name) {
    auto member = required(name);
    if (!member) return std::unexpected(member.error());
    if (const auto* text = (*member)->if_string()) return std::string(text->data(), text->size());
    return std::unexpected("invalid type for " + quoted(name) + ": expected a string");
}

std::expected<std::uint16_t, std::string> StrictObject::u16(std::string_view name) {
    auto member = required(name);
    if (!member) return std::unexpected(member.error());
    const auto& value = **member;
    // A JSON integer can be held as signed or unsigned, so both forms are tried. 65535 passes; -1
    // and 65536 fail both tests, and so does 80.0, which is held as a double.
    if (const auto* n = value.if_int64(); n && *n >= 0 && *n <= 65535) return static_cast<std::uint16_t>(*n);
    if (const auto* n = value.if_uint64(); n && *n <= 65535) return static_cast<std::uint16_t>(*n);
    return std::unexpected("invalid value for " + quoted(name) + ": expected an integer from 0 to 65535");
}

std::expected<const boost::json::array*, std::string> StrictObject::array(std::string_view name) {
    auto member = required(name);
    if (!member) return std::unexpected(member.error());
    if (const auto* items = (*member)->if_array()) return items;
    return std::unexpected("invalid type for " + quoted(name) + ": expected an array");
}

const boost::json::value* StrictObject::optional(std::string_view name) {
    // Noted even when the result is none, so that finish accepts a member that is present but
    // null.
    known_.push_back(name);
    const auto* member = object_->if_contains(name);
    return member && !member->is_null() ? member : nullptr;
}

std::expected<void, std::string> StrictObject::finish() const {
    for (const auto& member : *object_) {
        const std::string_view key(member.key().data(), member.key().size());
        if (std::ranges::find(known_, key) == known_.end()) return std::unexpected("unknown field " + quoted(key));
    }
    return {};
}

}  // namespace orvessa::support
