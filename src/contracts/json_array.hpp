#pragma once

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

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

}  // namespace orvessa::contracts
