#pragma once

#include <boost/json/error.hpp>
#include <boost/json/parse_options.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include <span>
#include <string_view>

// A JSON parse that builds only the object members its reader uses. The whole text is still
// read and checked as boost::json::parse checks it (syntax, depth and size limits, the last of
// repeated members wins); the values of other members are read past without being built.
namespace orvessa::support {

struct JsonShape;

// A member kept by name, with the shape of what it holds; without one it is kept whole.
struct KeptMember {
    std::string_view name;
    const JsonShape* shape = nullptr;
};

// Which members of an object are kept. A shape applies to an object, and through an array to
// each of its elements (at any depth of arrays); a string, number, boolean or null is kept as
// it is.
struct JsonShape {
    std::span<const KeptMember> members;
};

// The document of `text`, as boost::json::parse(text, ec, sp, options) gives it, with every
// member of an object that `shape` does not keep left out. On failure `ec` is the parse's error
// and the result null.
boost::json::value parse_pruned(std::string_view text, const JsonShape& shape, boost::json::error_code& ec,
                                boost::json::storage_ptr sp = {}, const boost::json::parse_options& options = {});

}  // namespace orvessa::support
