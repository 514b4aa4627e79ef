#include "server/router.hpp"

#include "support/text.hpp"

#include <boost/url/pct_string_view.hpp>

namespace orvessa::server {
namespace {

// Needs a non-empty path. "/devices/{id}" gives "devices" and "{id}"; "/" gives one empty segment,
// and a trailing slash adds an empty one at the end.
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> segments;
    path.remove_prefix(1);  // the leading "/"
    for (;;) {
        const auto slash = path.find('/');
        segments.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return segments;
}

bool is_parameter(std::string_view segment) {
    // The size test leaves "{}" a literal segment, since it has no name between the braces.
    return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// Percent-decodes a path parameter; it must be valid UTF-8 afterwards.
std::optional<std::string> decode_parameter(std::string_view raw) {
    auto encoded = boost::urls::make_pct_string_view(raw);
    if (!encoded) return std::nullopt;
    std::string decoded = encoded->decode();
    if (!support::is_valid_utf8(decoded)) return std::nullopt;
    return decoded;
}

std::string allow_header(const std::vector<std::string_view>& verbs) {
    std::string allow;
    for (auto verb : verbs) {
        if (!allow.empty()) allow += ",";
        allow += verb;
    }
    return allow;
}

}  // namespace

Router::Router(BridgeState state) : state_(std::move(state)) {}

// Patterns are compared as written, so "/devices/{id}" and "/devices/{name}" become two entries,
// of which `match` finds the first. Adding the same method twice to one pattern makes the later
// handler win, as the lookup in `dispatch` runs to the end of the list.
void Router::add(http::verb method, std::string_view pattern, RouteHandler handler) {
    auto segments = split_path(pattern);
    std::vector<std::string> owned(segments.begin(), segments.end());
    for (auto& path : paths_) {
        if (path.segments == owned) {
            path.methods.push_back({method, std::move(handler)});
            return;
        }
    }
    paths_.push_back({std::move(owned), {{method, std::move(handler)}, {http::verb::options, preflight_route}}});
}

std::vector<Router::Route> Router::routes() const {
    std::vector<Route> routes;
    for (const auto& path : paths_) {
        std::string pattern;
        for (const auto& segment : path.segments) pattern += "/" + segment;
        for (const auto& method : path.methods) {
            if (method.verb != http::verb::options) routes.push_back({method.verb, pattern});
        }
    }
    return routes;
}

// Tries the patterns in the order they were added and takes the first fit, so a literal path must
// be added before a parameter pattern that would also accept it. `params` receives the raw, still
// encoded segments and means something only when a path is returned.
const Router::Path* Router::match(std::string_view path, std::vector<std::string>& params) const {
    if (path.empty() || path.front() != '/') return nullptr;
    for (const auto& candidate : paths_) {
        params.clear();
        std::string_view rest = path.substr(1);
        bool matched = true;
        for (std::size_t i = 0; i < candidate.segments.size() && matched; ++i) {
            const auto slash = rest.find('/');
            const bool last = i + 1 == candidate.segments.size();
            // A slash must follow every segment but the last. Against "/devices/{id}", the path
            // "/devices" fails at the first segment and "/devices/a/b" at the second.
            if ((slash == std::string_view::npos) != last) {
                matched = false;
                break;
            }
            const auto segment = rest.substr(0, slash);
            if (is_parameter(candidate.segments[i])) {
                matched = !segment.empty();
                params.emplace_back(segment);
            } else {
                matched = candidate.segments[i] == segment;
            }
            if (!last) rest.remove_prefix(slash + 1);
        }
        if (matched) return &candidate;
    }
    return nullptr;
}

asio::awaitable<RouteAnswer> Router::dispatch(const Request& request, bool body_too_large) const {
    const std::string_view target = request.target();
    const auto question = target.find('?');
    const auto path = target.substr(0, question);

    std::vector<std::string> raw_params;
    const Path* route = match(path, raw_params);
    if (route == nullptr) co_return empty_response(404);

    auto method = request.method();
    // HEAD runs the GET handler.
    if (method == http::verb::head) method = http::verb::get;
    const RouteHandler* handler = nullptr;
    for (const auto& served : route->methods) {
        if (served.verb == method) handler = &served.handler;
    }
    if (handler == nullptr) {
        std::vector<std::string_view> verbs;
        // A path with only a GET route ends up with "GET,HEAD,OPTIONS".
        for (const auto& served : route->methods) {
            verbs.push_back(http::to_string(served.verb));
            if (served.verb == http::verb::get) verbs.push_back("HEAD");
        }
        auto answer = empty_response(405);
        answer.response.set(http::field::allow, allow_header(verbs));
        co_return answer;
    }

    RouteRequest route_request{request,
                               question == std::string_view::npos ? std::string_view{} : target.substr(question + 1),
                               {},
                               body_too_large};
    // Decoding waits until the guard calls this wrapper, so a bad escape gets its 400 only after
    // the guard has let the request through. Since matching used the raw text, "a%2Fb" stays one
    // parameter and reaches the handler as "a/b". The captured reference stays valid because this
    // frame is suspended, not gone, while the guard is awaited.
    const RouteHandler decoded = [&raw_params, handler](const BridgeState& s, const RouteRequest& r)
        -> asio::awaitable<RouteAnswer> {
        RouteRequest with_params = r;
        for (const auto& raw : raw_params) {
            auto decoded_param = decode_parameter(raw);
            if (!decoded_param) {
                co_return error_response(400, "Invalid URL: path parameter is not valid percent-encoded UTF-8");
            }
            with_params.params.push_back(std::move(*decoded_param));
        }
        co_return co_await (*handler)(s, with_params);
    };
    // Nothing in the state is replaced after start-up, so every request works on the
    // router's own state, which outlives it.
    co_return co_await bridge_http_guard(state_, route_request, decoded);
}

asio::awaitable<RouteAnswer> preflight_route(const BridgeState&, const RouteRequest&) {
    co_return empty_response(204);
}

}  // namespace orvessa::server
