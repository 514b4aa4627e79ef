#pragma once

#include "fixtures/fake_symcon.hpp"
#include "fixtures/run_coroutine.hpp"
#include "support/json_writer.hpp"
#include "symcon/symcon.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/json/serialize.hpp>

#include <functional>
#include <memory>
#include <vector>

namespace orvessa::symcon::testing {

// A Symcon whose requests never leave the process: each is recorded and answered by `reply`.
struct InProcess {
    using Reply = std::function<support::HttpResult(const support::HttpRequest&)>;

    explicit InProcess(Reply reply) : state(std::make_shared<State>(State{std::move(reply), {}})) {}

    // Answered by the model, always with status 200.
    explicit InProcess(orvessa::testing::FakeSymcon& fake)
        : InProcess([&fake](const support::HttpRequest& request) -> support::HttpResult {
              return support::HttpAnswer{200, {}, boost::json::serialize(fake.answer(request.body))};
          }) {}

    Symcon client(std::chrono::steady_clock::duration deadline = std::chrono::seconds(90)) const {
        return Symcon(support::HttpEndpoint{boost::asio::ip::address_v4({192, 168, 77, 30}), 3777}, "symcon.local:3777",
                      support::BasicCredentials{"owner@example.com", "secret"},
                      std::chrono::steady_clock::now() + deadline,
                      [state = state](support::HttpRequest request) { return exchange(state, std::move(request)); });
    }

    const std::vector<support::HttpRequest>& sent() const { return state->sent; }

private:
    struct State {
        Reply reply;
        std::vector<support::HttpRequest> sent;
    };

    static boost::asio::awaitable<support::HttpResult> exchange(std::shared_ptr<State> state,
                                                                support::HttpRequest request) {
        state->sent.push_back(request);
        co_return state->reply(request);
    }

    std::shared_ptr<State> state;
};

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
