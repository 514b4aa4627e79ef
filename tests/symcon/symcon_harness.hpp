#pragma once

#include "fixtures/fake_symcon.hpp"
#include "fixtures/in_process_http.hpp"
#include "fixtures/run_coroutine.hpp"
#include "support/json_writer.hpp"
#include "symcon/symcon.hpp"

#include <boost/asio/ip/address_v4.hpp>

namespace orvessa::symcon::testing {

// A Symcon whose requests never leave the process: each is recorded and answered by `reply`.
struct InProcess : orvessa::testing::InProcessHttp {
    using InProcessHttp::InProcessHttp;

    // Answered by the model, always with status 200.
    explicit InProcess(orvessa::testing::FakeSymcon& fake) : InProcessHttp(orvessa::testing::answered_by(fake)) {}

    Symcon client(std::chrono::steady_clock::duration deadline = std::chrono::seconds(90)) const {
        return Symcon(support::HttpEndpoint{boost::asio::ip::address_v4({192, 168, 77, 30}), 3777}, "symcon.local:3777",
                      support::BasicCredentials{"owner@example.com", "secret"},
                      std::chrono::steady_clock::now() + deadline, send());
    }
};

// Answers every request with the status and body, `{id}` replaced by the request's id.
inline InProcess answering(unsigned status, std::string body) {
    return InProcess(orvessa::testing::with_request_id(status, std::move(body)));
}

// Runs a scan against the model and returns the catalog document as text, or the message.
inline std::string scan_text(orvessa::testing::FakeSymcon& fake) {
    const InProcess server(fake);
    auto outcome = orvessa::testing::run_coroutine([&]() -> boost::asio::awaitable<Checked<boost::json::object>> {
        auto symcon = server.client();
        co_return co_await symcon.scan();
    });
    return outcome ? support::sorted_json(*outcome) : outcome.error();
}

}  // namespace orvessa::symcon::testing
