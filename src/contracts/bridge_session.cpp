/*
 * Writes the device selection and the handshake answer as JSON; an absent selection becomes null.
 */
#include "contracts/bridge_session.hpp"

#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>

namespace orvessa::contracts {

boost::json::value to_json(const BridgeSession& session) {
    return boost::json::object{
        {"id", session.id},
        {"selectedDeviceId", boost::json::value_from(session.selected_device_id)},
        {"selectedSerial", boost::json::value_from(session.selected_serial)},
        {"status", session.status},
    };
}

// The expiry goes out as text, so 1700000000 becomes "1700000000", which a reader that keeps
// numbers as doubles cannot round; the protocol version stays a number.
boost::json::value to_json(const BridgeSessionHandshake& handshake) {
    return boost::json::object{
        {"token", handshake.token},
        {"expiresAt", std::to_string(handshake.expires_at)},
        {"bridgeVersion", handshake.bridge_version},
        {"protocolVersion", handshake.protocol_version},
    };
}

}  // namespace orvessa::contracts
