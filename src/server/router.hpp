#pragma once

#include "server/bridge_http_guard.hpp"
#include "server/bridge_state.hpp"
#include "server/http_types.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace orvessa::server {

// The route table. Paths are exact; a "{name}" segment matches one non-empty path segment,
// handed to the handler percent-decoded. Every path also answers OPTIONS, every GET route
// HEAD. A matched route runs behind the request guard; an unknown path (404) or a method its
// path does not serve (405 with Allow) is answered without it.
class Router {
public:
    explicit Router(BridgeState state);

    void add(http::verb method, std::string_view pattern, RouteHandler handler);

    const BridgeState& state() const { return state_; }

    struct Route {
        http::verb method;
        std::string pattern;  // as added: "/devices/{id}/connect"
    };
    // The routes added, in the order of their paths' first route; the OPTIONS and HEAD answers
    // every path and GET route get by themselves are not listed.
    std::vector<Route> routes() const;

    // `body_too_large` tells that the connection stopped reading the body at its limit.
    asio::awaitable<RouteAnswer> dispatch(const Request& request, bool body_too_large) const;

private:
    struct Method {
        http::verb verb;
        RouteHandler handler;
    };
    struct Path {
        std::vector<std::string> segments;
        std::vector<Method> methods;
    };

    const Path* match(std::string_view path, std::vector<std::string>& params) const;

    BridgeState state_;
    std::vector<Path> paths_;
};

// The OPTIONS handler of every path: 204 and no body. The guard answers preflights before it
// would run.
asio::awaitable<RouteAnswer> preflight_route(const BridgeState&, const RouteRequest&);

}  // namespace orvessa::server
