#pragma once

#include <boost/json/fwd.hpp>

#include <cstddef>
#include <string>

namespace orvessa::support {

// Compact JSON text (no white space between tokens); object members keep their insertion order.
// Used for the fixed-shape wire records, whose members are inserted in their declared order.
std::string compact_json(const boost::json::value& value);

// Compact JSON text in which every object, at any depth, lists its members sorted by key in
// byte order. Used for documents built at run time from data, so equal content gives equal text.
std::string sorted_json(const boost::json::value& value);

// The length of `sorted_json(value)`, counted without writing the text.
std::size_t sorted_json_length(const boost::json::value& value);

}  // namespace orvessa::support
