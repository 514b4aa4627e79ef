/*
 * Builds a JSON object that holds its own copies of the strings, so it may outlive the result.
 */
#include "discovery/discovery_result.hpp"

#include <boost/json/value.hpp>

namespace orvessa::discovery {

boost::json::value to_json(const DiscoveryResult& result) {
    return boost::json::object{
        {"ip", result.ip},
        {"port", result.port},
        {"name", result.name},
        {"source", result.source},
    };
}

}  // namespace orvessa::discovery
