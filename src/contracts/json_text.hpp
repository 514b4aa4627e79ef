#pragma once

#include "support/json_writer.hpp"

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <string>
#include <vector>

namespace orvessa::contracts {

// A list of records as a JSON array, each element written by the record's own to_json.
template <class Record>
boost::json::array to_json_array(const std::vector<Record>& records) {
    boost::json::array out;
    out.reserve(records.size());
    for (const auto& record : records) out.push_back(to_json(record));
    return out;
}

// The compact wire text of any record that has a to_json: the bytes of a route's answer body
// and of a WebSocket text frame alike.
template <class Record>
std::string json_text(const Record& record) {
    return support::compact_json(to_json(record));
}

}  // namespace orvessa::contracts
