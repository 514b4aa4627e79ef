#pragma once

#include "support/json_writer.hpp"

#include <boost/json/value.hpp>

#include <string>

namespace orvessa::contracts {

// The compact wire text of any record that has a to_json: the bytes of a route's answer body
// and of a WebSocket text frame alike.
template <class Record>
std::string json_text(const Record& record) {
    return support::compact_json(to_json(record));
}

}  // namespace orvessa::contracts
