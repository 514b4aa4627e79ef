#pragma once

#include <boost/json/value.hpp>

#include <cstdint>

namespace orvessa::support {

// True when the "id" member of a JSON-RPC answer is an unsigned integer equal to the request's
// id (an integer written as a float, or a string, is another id).
inline bool is_answer_to(const boost::json::value* id_member, std::uint64_t id) {
    if (!id_member) return false;
    if (id_member->is_uint64()) return id_member->get_uint64() == id;
    return id_member->is_int64() && id_member->get_int64() >= 0 &&
           static_cast<std::uint64_t>(id_member->get_int64()) == id;
}

}  // namespace orvessa::support
