#pragma once

#include "fixtures/fake_openccu.hpp"
#include "fixtures/in_process_http.hpp"
#include "fixtures/run_coroutine.hpp"
#include "openccu/central.hpp"
#include "support/json_writer.hpp"

#include <boost/asio/ip/address_v4.hpp>

namespace orvessa::openccu::testing {

// A Central whose requests never leave the process.
struct InProcess : orvessa::testing::InProcessHttp {
    using InProcessHttp::InProcessHttp;

    // Answered by the model, always with status 200.
    explicit InProcess(orvessa::testing::FakeOpenccu& fake) : InProcessHttp(orvessa::testing::answered_by(fake)) {}

    Central client() const {
        return Central(support::HttpEndpoint{boost::asio::ip::address_v4({192, 168, 77, 40}), 80}, "ccu.local:80",
                       send());
    }
};

// Answers every request with the status and body, `{id}` replaced by the request's id.
inline InProcess answering(unsigned status, std::string body) {
    return InProcess(orvessa::testing::with_request_id(status, std::move(body)));
}

inline Request discovery_request() { return Request{"ccu.local", 80, "Admin", "secret", std::nullopt}; }

inline Request selection_request(Selection selection) {
    Request request = discovery_request();
    request.selection = std::move(selection);
    return request;
}

// The outcome of everything after connecting, as text: the document or the message.
inline std::string inventory_text(const Central::Send& send, const Request& request, Limits limits = {}) {
    auto outcome = orvessa::testing::run_coroutine([&]() -> boost::asio::awaitable<Checked<boost::json::object>> {
        Central central(support::HttpEndpoint{boost::asio::ip::address_v4({192, 168, 77, 40}), 80}, "ccu.local:80",
                        send);
        co_return co_await central.read_inventory(request, limits);
    });
    return outcome ? support::sorted_json(*outcome) : outcome.error();
}

inline std::string inventory_text(orvessa::testing::FakeOpenccu& fake, const Request& request, Limits limits = {}) {
    return inventory_text(InProcess(fake).send(), request, limits);
}

}  // namespace orvessa::openccu::testing
