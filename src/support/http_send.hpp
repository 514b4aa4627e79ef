#pragma once

#include "support/http_client.hpp"

#include <functional>
#include <memory>

namespace orvessa::support {

// Sends one HTTP request: through an HTTP client in the bridge, through a stand-in in tests.
using HttpSend = std::function<boost::asio::awaitable<HttpResult>(HttpRequest)>;

// Sends through `client`, which lives as long as the function does.
inline HttpSend send_through(std::shared_ptr<HttpClient> client) {
    return [client = std::move(client)](HttpRequest request) { return client->send(std::move(request)); };
}

}  // namespace orvessa::support
