#include "symcon/symcon.hpp"

#include "support/checked.hpp"
#include "support/json_rpc_id.hpp"
#include "support/json_writer.hpp"
#include "support/private_ipv4.hpp"
#include "symcon/messages.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>

#include <memory>
#include <set>

namespace orvessa::symcon {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;

using support::fail;

// The result of a checked answer, or the could-not-read message.
Checked<json::value> answer_result(std::string_view body, std::uint64_t id) {
    json::error_code ec;
    // Each answer is parsed into a memory resource of its own: building the document takes no
    // allocation per element, and dropping it frees it all at once. Whatever is kept of the
    // answer keeps the resource alive.
    json::value document = json::parse(body, ec, json::make_shared_resource<json::monotonic_resource>());
    if (ec) return fail(messages::unreadable);
    auto* object = document.if_object();
    if (!object) return fail(messages::unreadable);
    const auto* version = object->if_contains("jsonrpc");
    if (!version || !version->is_string() || version->get_string() != "2.0") return fail(messages::unreadable);
    if (!support::is_answer_to(object->if_contains("id"), id)) return fail(messages::unreadable);
    // An error answer is refused whatever it holds, even null.
    if (object->contains("error")) return fail(messages::unreadable);
    auto* result = object->if_contains("result");
    if (!result) return fail(messages::unreadable);
    return std::move(*result);
}

}  // namespace

json::array one_parameter(json::value parameter) {
    json::array list;
    list.push_back(std::move(parameter));
    return list;
}

Symcon::Symcon(support::HttpEndpoint endpoint, std::string host_header, support::BasicCredentials credentials,
               Clock::time_point deadline, Send send)
    : endpoint_(std::move(endpoint)),
      host_header_(std::move(host_header)),
      credentials_(std::move(credentials)),
      deadline_(deadline),
      send_(std::move(send)) {}

asio::awaitable<Checked<Symcon>> Symcon::connect(Request request, Limits limits) {
    if (!valid_request(request)) co_return fail(messages::invalid_request);
    auto address = co_await support::resolve_private_ipv4(request.host, request.port, limits.resolve);
    if (!address) {
        co_return fail(address.error() == support::ResolveFailure::not_private ? messages::not_private
                                                                                : messages::unreachable);
    }
    auto client = std::make_shared<support::HttpClient>(
        co_await asio::this_coro::executor,
        support::HttpClientSettings{.connect_timeout = limits.connect,
                                    .request_timeout = limits.request,
                                    .request_timeout_start = support::TimeoutStart::sending,
                                    .body_limit = max_answer_bytes});
    co_return Symcon(support::HttpEndpoint{asio::ip::address_v4(address->octets), request.port},
                     request.host + ":" + std::to_string(request.port),
                     support::BasicCredentials{std::move(request.email), std::move(request.password)},
                     Clock::now() + limits.calls, support::send_through(std::move(client)));
}

asio::awaitable<Checked<json::value>> Symcon::call(std::string_view method, json::array params) {
    if (Clock::now() > deadline_) co_return fail(messages::too_slow);
    const std::uint64_t id = ++next_id_;
    const json::object document{
        {"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
    support::HttpRequest http{
        .method = boost::beast::http::verb::post,
        .endpoint = endpoint_,
        .host = host_header_,
        .target = "/api/",
        .headers = {{"Content-Type", "application/json"}},
        .body = support::sorted_json(document),
        .credentials = credentials_,
    };
    auto answer = co_await send_(std::move(http));
    if (!answer) {
        co_return fail(answer.error().kind == support::HttpFailureKind::body_too_large ? messages::too_large
                                                                                        : messages::unreachable);
    }
    if (answer->status == 401 || answer->status == 403) co_return fail(messages::denied);
    if (answer->status != 200) co_return fail(messages::unreachable);
    if (Clock::now() > deadline_) co_return fail(messages::too_slow);
    co_return answer_result(answer->body, id);
}

asio::awaitable<Checked<std::vector<std::int64_t>>> Symcon::ids(std::string_view method, std::size_t limit) {
    ORVESSA_CO_TRY(result, co_await call(method, {}));
    const auto* elements = result->if_array();
    if (!elements) co_return fail(messages::unreadable);
    if (elements->size() > limit) co_return fail(messages::too_large);
    std::vector<std::int64_t> out;
    out.reserve(elements->size());
    for (const auto& element : *elements) {
        ORVESSA_CO_TRY(id, integer(element, 1, max_object_id));
        out.push_back(*id);
    }
    if (std::set<std::int64_t>(out.begin(), out.end()).size() != out.size()) co_return fail(messages::changed);
    co_return out;
}

asio::awaitable<Checked<json::object>> Symcon::object(std::int64_t id) {
    // Copies go to the default memory resource: one made in the record's own resource would
    // stay there until the import ends.
    if (auto cached = objects_.find(id); cached != objects_.end()) co_return json::object(cached->second, {});
    ORVESSA_CO_TRY(result, co_await call(methods::object, one_parameter(id)));
    auto* record = result->if_object();
    if (!record) co_return fail(messages::unreadable);
    co_return json::object(objects_.emplace(id, std::move(*record)).first->second, {});
}

asio::awaitable<Checked<json::object>> read(Request request, Limits limits) {
    using namespace asio::experimental::awaitable_operators;
    ORVESSA_CO_TRY(symcon, co_await Symcon::connect(std::move(request), limits));
    asio::steady_timer limit(co_await asio::this_coro::executor, limits.overall);
    auto outcome = co_await (symcon->scan() || limit.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (outcome.index() == 1) co_return fail(messages::too_slow);
    co_return std::move(std::get<0>(outcome));
}

}  // namespace orvessa::symcon
