/*
 * Sets up a bridge whose session already holds a device, so device-route tests can start from that
 * point. The constructor issues a token and makes the selection directly on the session state,
 * with no handshake or connect request. Tests then go through the loopback server or hand a built
 * request straight to a handler, with the same origin and token either way, and afterwards compare
 * the commands adb received.
 */
#include "server/selected_vq72.hpp"

#include <stdexcept>

#include "server/build_router.hpp"

namespace orvessa::server::testing {
namespace {

std::string issued_token(const BridgeState& state) {
    auto handshake = state.sessions.issue_token();
    if (!handshake) throw std::runtime_error(handshake.error());
    return handshake->token;
}

}  // namespace

SelectedVq72::SelectedVq72()
    : state(adb.runtime(), security::OriginPolicy::from_values(std::nullopt, std::nullopt)),
      token(issued_token(state)),
      server(build_router_with_state(state)) {
    adb.answer_devices(std::string("List of devices attached\n") + serial +
                       " device usb:1-1 product:vq72 model:VQ72_Remote device:vq72 "
                       "transport_id:3\n");
    // A refused selection throws, so no test body runs on an unselected bridge.
    if (!state.sessions.select_device(id, serial)) throw std::runtime_error("cannot select");
}

orvessa::testing::HttpReply SelectedVq72::call(http::verb method, const std::string& target) const {
    return server.request(method, target,
                          {{"Origin", origin}, {"Authorization", "Bearer " + token}});
}

Request SelectedVq72::direct_request(http::verb method, const std::string& target) const {
    // Beast writes the HTTP version as major times ten plus minor: 11 is HTTP/1.1.
    Request request{method, target, 11};
    request.set(http::field::host, orvessa::testing::bridge_host);
    request.set(http::field::origin, origin);
    request.set(http::field::authorization, "Bearer " + token);
    return request;
}

std::vector<std::vector<std::string>> SelectedVq72::device_commands() const {
    std::vector<std::vector<std::string>> commands;
    for (const auto& invocation : adb.invocations()) {
        if (invocation.args != std::vector<std::string>{"devices", "-l"}) {
            commands.push_back(invocation.args);
        }
    }
    return commands;
}

}  // namespace orvessa::server::testing
