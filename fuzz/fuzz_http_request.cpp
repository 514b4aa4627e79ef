// A connection's bytes, read request by request as the server reads them (a fresh parser per
// request, the same header and body limits), each request dispatched through the router of
// the whole service and its answer serialised. The router's state names no adb, and no token
// can be guessed, so no route gets past the session check to run adb or probe the network.
//
// Checks: no crash, and every answer serialises to a response that parses back with the same
// status and the same header fields (no header value can split the response).
#include "server/build_router.hpp"
#include "server/json_body.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/write.hpp>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <sstream>

namespace {

using namespace orvessa;
namespace asio = boost::asio;
namespace http = boost::beast::http;

constexpr std::size_t max_header_bytes = 16 * 1024;  // as the server
constexpr int max_requests = 8;

server::RouteAnswer dispatch(const server::Router& router, const server::Request& request, bool body_too_large) {
    // One context for the whole run, never destroyed: a blocking-pool thread that posted a
    // route's result here may still be finishing that post when the route is done.
    static asio::io_context io;
    io.restart();
    auto guard = asio::make_work_guard(io);
    std::optional<server::RouteAnswer> answer;
    asio::co_spawn(io, router.dispatch(request, body_too_large), [&](std::exception_ptr failure, server::RouteAnswer a) {
        if (failure) std::rethrow_exception(failure);
        answer = std::move(a);
    });
    // A route may hand work to the blocking pool; its completion comes back to this context.
    while (!answer) io.run_one();
    return std::move(*answer);
}

void check_serialises(server::Response& response) {
    response.prepare_payload();
    std::ostringstream out;
    out << response;
    const std::string text = out.str();

    http::response_parser<http::string_body> parser;
    parser.eager(true);
    parser.body_limit(text.size());
    boost::system::error_code ec;
    const auto used = parser.put(asio::buffer(text), ec);
    if (ec || !parser.is_done() || used != text.size()) std::abort();
    const auto& back = parser.get();
    if (back.result() != response.result()) std::abort();
    if (std::distance(back.begin(), back.end()) != std::distance(response.begin(), response.end())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A fresh state per input keeps every run independent of the ones before it.
    const auto router = server::build_router_with_state(
        server::BridgeState{adb_runtime::AdbRuntime::at("/nonexistent/platform-tools"),
                            security::OriginPolicy::from_values("http://192.168.77.10:8080", std::nullopt)});

    std::string_view rest(reinterpret_cast<const char*>(data), size);
    for (int i = 0; i < max_requests && !rest.empty(); ++i) {
        http::request_parser<http::string_body> parser;
        parser.eager(true);
        parser.header_limit(max_header_bytes);
        parser.body_limit(server::max_request_body_bytes);

        boost::system::error_code ec;
        while (!rest.empty() && !parser.is_done()) {
            const auto used = parser.put(asio::buffer(rest.data(), rest.size()), ec);
            rest.remove_prefix(used);
            if (ec) break;
        }
        if (ec == http::error::need_more || (!ec && !parser.is_done())) {
            parser.put_eof(ec);  // the client closed before the request was complete
            return 0;
        }
        // As the server: a body past the limit is refused by the route, unread; any other
        // fault ends the connection.
        const bool body_too_large = ec == http::error::body_limit && parser.is_header_done();
        if (ec && !body_too_large) return 0;

        const server::Request request = parser.release();
        auto answer = dispatch(*router, request, body_too_large);
        const bool keep_alive = request.keep_alive() && !body_too_large;
        answer.response.version(request.version());
        answer.response.keep_alive(keep_alive);
        check_serialises(answer.response);
        if (!keep_alive) return 0;
    }
    return 0;
}
