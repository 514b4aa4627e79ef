#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

// The rules by which the members of the central's answers are read.
namespace orvessa::openccu {

// A string as it is; a number or boolean as its JSON text (12, 1.5, true); nothing otherwise.
std::optional<std::string> text(const boost::json::value& value);

// `text`, when it is not empty and holds no NUL, cut to at most 256 bytes at a character
// boundary.
std::optional<std::string> label(const boost::json::value& value);

// An object's members that have a `text`, and its arrays whose elements all have one, as
// those texts; every other member is left out. Fails with "Invalid CCU description." when the
// value is not an object.
std::expected<boost::json::object, std::string> description(const boost::json::value& value);

// The elements of an array of at most `limit` elements; fails with "The central returned an
// invalid or oversized catalog." otherwise.
std::expected<boost::json::array, std::string> rows(boost::json::value value, std::size_t limit);

}  // namespace orvessa::openccu
