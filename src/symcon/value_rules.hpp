#pragma once

#include "support/checked.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

// The rules by which every member read from IP-Symcon is checked. A failure is the message
// the import ends with: the could-not-read message unless a rule says otherwise.
namespace orvessa::symcon {

using support::Checked;

inline constexpr std::int64_t max_object_id = 2147483647;
inline constexpr std::int64_t max_safe_integer = 9007199254740991;  // 2^53 - 1

// A JSON number that is an integer within [low, high]. An integer written as a float (3.0,
// 1e2) counts when it is finite, at most 9e18 in magnitude and has no fraction.
Checked<std::int64_t> integer(const boost::json::value& value, std::int64_t low, std::int64_t high);

// A JSON string of at most 256 UTF-16 units without C0 controls or DEL; unless
// `allow_empty`, not empty after trimming white space. Returned untrimmed.
Checked<std::string> text(const boost::json::value& value, bool allow_empty);

// The same two rules applied to a member, which must be present.
Checked<std::int64_t> integer(const boost::json::object& object, std::string_view name, std::int64_t low,
                              std::int64_t high);
Checked<std::string> text(const boost::json::object& object, std::string_view name, bool allow_empty);

// The member's value; fails when it is missing.
Checked<const boost::json::value*> field(const boost::json::object& object, std::string_view name);

// A JSON number whose value is finite as a 64-bit float, returned as sent.
Checked<boost::json::value> finite(const boost::json::value& value);

// The visibility flags of an object record.
struct Flags {
    bool hidden = false;
    bool disabled = false;
    bool read_only = false;

    boost::json::object to_json() const;  // disabled, hidden, readOnly
};

// "ObjectIsHidden", "ObjectIsDisabled" and "ObjectIsReadOnly", each a required boolean.
Checked<Flags> flags(const boost::json::object& record);

// A variable's value as {type, value} by its VariableType: 0 boolean, 1 integer within
// +-(2^53 - 1), 2 finite number, 3 string of at most 4096 bytes.
Checked<boost::json::object> typed(const boost::json::value& value, std::int64_t type);

// The profile object built from an "IPS_GetVariableProfile" answer for the profile `name` of
// type `type`. An answer naming another profile or type, or holding more than 256
// associations, fails with the changed-while-read message.
Checked<boost::json::object> profile(const boost::json::value& answer, std::string_view name, std::int64_t type);

// True for kernel versions 8 and later: major.minor or major.minor.patch in ASCII digits,
// the major without a leading zero.
bool is_supported_kernel(std::string_view version);

}  // namespace orvessa::symcon
