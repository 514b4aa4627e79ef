#pragma once

#include <boost/json/fwd.hpp>

#include <string>

namespace orvessa::discovery {

// One device found on the LAN by any discovery method.
struct DiscoveryResult {
    std::string ip;      // IPv4 address in dotted decimal
    std::string port;    // decimal digits; written as a JSON string
    std::string name;    // display name taken from the device
    std::string source;  // the source name that identified the device

    friend bool operator==(const DiscoveryResult&, const DiscoveryResult&) = default;
};

// {"ip","port","name","source"} in that order, every value a string.
boost::json::value to_json(const DiscoveryResult& result);

}  // namespace orvessa::discovery
