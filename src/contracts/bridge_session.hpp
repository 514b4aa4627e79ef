#pragma once

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace orvessa::contracts {

// The bridge session's device selection.
struct BridgeSession {
    std::string id;
    std::optional<std::string> selected_device_id;
    std::optional<std::string> selected_serial;
    std::string status;  // "selected" or "released"

    friend bool operator==(const BridgeSession&, const BridgeSession&) = default;
};

// The answer of a successful handshake.
struct BridgeSessionHandshake {
    std::string token;
    std::uint64_t expires_at = 0;  // seconds since the Unix epoch; written as a string of digits
    std::string bridge_version;
    std::uint32_t protocol_version = 0;

    friend bool operator==(const BridgeSessionHandshake&, const BridgeSessionHandshake&) = default;
};

boost::json::value to_json(const BridgeSession& session);
boost::json::value to_json(const BridgeSessionHandshake& handshake);

}  // namespace orvessa::contracts
