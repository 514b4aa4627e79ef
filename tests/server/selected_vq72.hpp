#pragma once

#include <string>
#include <vector>

#include "fixtures/fake_adb.hpp"
#include "fixtures/server_harness.hpp"
#include "server/bridge_state.hpp"
#include "server/http_types.hpp"

namespace orvessa::server::testing {

// A bridge whose session has selected a ready VQ72 (serial VQ72SER1) on a fake adb, served on a
// loopback port, with a valid token for the device routes. `state` is a handle on the state the
// server uses.
class SelectedVq72 {
public:
    static constexpr const char* serial = "VQ72SER1";
    static constexpr const char* id = "vq72-usb-VQ72SER1";
    static constexpr const char* origin = "http://127.0.0.1:8081";

    SelectedVq72();

    // A request carrying the allowed Origin and the bearer token.
    orvessa::testing::HttpReply call(http::verb method, const std::string& target) const;

    // The same headers on a request for handlers called directly, without the server.
    Request direct_request(http::verb method, const std::string& target) const;

    // The command lines the fake adb ran, leaving out the device polls (`devices -l`).
    std::vector<std::vector<std::string>> device_commands() const;

    orvessa::testing::FakeAdb adb;
    BridgeState state;
    std::string token;
    orvessa::testing::ServerHarness server;
};

// The command line `adb -s VQ72SER1 shell <words...>`.
inline std::vector<std::string> shell(std::vector<std::string> words) {
    std::vector<std::string> args{"-s", SelectedVq72::serial, "shell"};
    args.insert(args.end(), words.begin(), words.end());
    return args;
}

}  // namespace orvessa::server::testing
