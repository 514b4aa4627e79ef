#include "symcon/symcon.hpp"

#include "support/checked.hpp"
#include "support/time_limit.hpp"
#include "symcon/messages.hpp"

namespace orvessa::symcon {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;

using support::fail;

constexpr support::JsonRpcDialect dialect{.version_member = "jsonrpc", .version = "2.0", .target = "/api/"};

}  // namespace

json::array one_parameter(json::value parameter) {
    json::array list;
    list.push_back(std::move(parameter));
    return list;
}

Symcon::Symcon(support::HttpEndpoint endpoint, std::string host_header, support::BasicCredentials credentials,
               Clock::time_point deadline, Send send)
    : Symcon(support::JsonRpcPeer{std::move(endpoint), std::move(host_header), std::move(send)},
             std::move(credentials), deadline) {}

Symcon::Symcon(support::JsonRpcPeer peer, support::BasicCredentials credentials, Clock::time_point deadline)
    : rpc_(dialect, std::move(peer), std::move(credentials)), deadline_(deadline) {}

asio::awaitable<Checked<Symcon>> Symcon::connect(Request request, Limits limits) {
    if (!valid_request(request)) co_return fail(messages::invalid_request);
    const support::PeerSettings settings{
        limits.resolve, {limits.connect, limits.request, support::TimeoutStart::sending, max_answer_bytes, calls_in_flight},
        messages::unreachable, messages::not_private};
    ORVESSA_CO_TRY(peer, co_await support::reach_private_peer(request.host, request.port, settings));
    co_return Symcon(std::move(*peer),
                     support::BasicCredentials{std::move(request.email), std::move(request.password)},
                     Clock::now() + limits.calls);
}

asio::awaitable<Checked<json::value>> Symcon::call(std::string_view method, json::array params) {
    // Tested before sending and again after the answer: a call sent one second before the deadline
    // and answered two seconds after it is refused by the second test.
    if (Clock::now() > deadline_) co_return fail(messages::too_slow);
    auto sent = co_await rpc_.send(method, std::move(params));
    const auto& answer = sent.answer;
    if (!answer) {
        co_return fail(answer.error().kind == support::HttpFailureKind::body_too_large ? messages::too_large
                                                                                        : messages::unreachable);
    }
    if (answer->status == 401 || answer->status == 403) co_return fail(messages::denied);
    if (answer->status != 200) co_return fail(messages::unreachable);
    if (Clock::now() > deadline_) co_return fail(messages::too_slow);
    auto document = rpc_.answer_document(answer->body, sent.id);
    // An error answer is refused whatever it holds, even null.
    if (!document || document->contains("error")) co_return fail(messages::unreadable);
    // A lookup by pointer tells a missing member from a null one: {"result": null} gives a pointer
    // to a null value, which is returned as a success.
    auto* result = document->if_contains("result");
    if (!result) co_return fail(messages::unreadable);
    co_return std::move(*result);
}

// The limit applies to the received list, so the size of the answer itself is bounded by
// max_answer_bytes alone.
asio::awaitable<Checked<std::vector<std::int64_t>>> Symcon::ids(std::string_view method, std::size_t limit) {
    ORVESSA_CO_TRY(result, co_await call(method, {}));
    co_return object_ids(*result, limit);
}

asio::awaitable<Checked<json::object>> Symcon::object(std::int64_t id) {
    ORVESSA_CO_TRY(record, co_await stored_object(id));
    // Copies go to the default memory resource: one made in the record's own resource would
    // stay there until the import ends.
    co_return json::object(**record, {});
}

asio::awaitable<Checked<const json::object*>> Symcon::stored_object(std::int64_t id) {
    const auto read = [this, id] { return read_object(id); };
    co_return co_await objects_.get(id, read);
}

asio::awaitable<Checked<json::object>> Symcon::read_object(std::int64_t id) {
    ORVESSA_CO_TRY(result, co_await call(methods::object, one_parameter(id)));
    auto* record = result->if_object();
    if (!record) co_return fail(messages::unreadable);
    co_return std::move(*record);
}

// The client lives in this coroutine's frame while its scan is awaited. The overall limit starts
// after connecting; as call() looks at its deadline just before and after a send, this limit is
// what ends a scan in the middle of one.
asio::awaitable<Checked<json::object>> read(Request request, Limits limits) {
    ORVESSA_CO_TRY(symcon, co_await Symcon::connect(std::move(request), limits));
    co_return co_await support::within(symcon->scan(), limits.overall, messages::too_slow);
}

}  // namespace orvessa::symcon
