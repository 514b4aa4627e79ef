#include "openccu/central.hpp"

#include "openccu/messages.hpp"
#include "openccu/value_rules.hpp"
#include "support/time_limit.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>

namespace orvessa::openccu {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using support::fail;

constexpr std::size_t max_methods = 4096;
constexpr std::size_t max_session_bytes = 256;

// The methods the import relies on; the central must list every one.
constexpr Method required_methods[] = {
    Method::login,           Method::logout,          Method::list_interfaces,     Method::list_devices,
    Method::list_all_detail, Method::program_get_all, Method::paramset_description,
};

constexpr support::JsonRpcDialect dialect{
    .version_member = "version", .version = "1.1", .target = "/api/homematic.cgi"};

bool is_integer_equal(const json::value* value, std::int64_t expected) {
    if (!value) return false;
    if (value->is_int64()) return value->get_int64() == expected;
    return value->is_uint64() && expected >= 0 && value->get_uint64() == static_cast<std::uint64_t>(expected);
}

// The result of an answer document to a call of `method`.
Checked<json::value> answer_result(json::object& document, Method method) {
    // The error is looked at before the result and wins if both are present; a null error counts
    // as none.
    if (const auto* error = document.if_contains("error"); error && !error->is_null()) {
        const auto* code = error->is_object() ? error->get_object().if_contains("code") : nullptr;
        // Code 400 means denied for every method, 501 only for the login; 501 from another call,
        // or a code that is missing or no integer, becomes a failed read.
        const bool denied = is_integer_equal(code, 400) || (method == Method::login && is_integer_equal(code, 501));
        return fail(denied ? messages::denied : messages::failed_read);
    }
    auto* result = document.if_contains("result");
    if (!result || result->is_null()) return fail(messages::missing_result);
    // Moved out of the document with its memory resource, so a result built in a caller's arena
    // still needs that arena.
    return std::move(*result);
}

// A call that failed before an answer was complete. A time-out counts as not reaching the
// central even when it strikes in the body; a connection broken in the body does not.
std::string_view transport_message(const support::HttpFailure& failure) {
    using Kind = support::HttpFailureKind;
    if (failure.kind == Kind::body_too_large) return messages::oversized_answer;
    if (failure.kind == Kind::transport && failure.in_body) return messages::unfinished;
    return messages::unreachable;
}

// Entries that are not objects with a string name are passed over rather than failing the list.
bool lists_method(const json::array& methods, std::string_view name) {
    return std::ranges::any_of(methods, [name](const json::value& entry) {
        const auto* object = entry.if_object();
        const auto* listed = object ? object->if_contains("name") : nullptr;
        return listed && listed->is_string() && listed->get_string() == name;
    });
}

}  // namespace

Central::Central(support::HttpEndpoint endpoint, std::string host_header, Send send)
    : Central(support::JsonRpcPeer{std::move(endpoint), std::move(host_header), std::move(send)}) {}

Central::Central(support::JsonRpcPeer peer) : rpc_(dialect, std::move(peer), std::nullopt) {}

asio::awaitable<Checked<Central>> Central::connect(const Request& request, Limits limits) {
    if (request.selection && !valid_selection(*request.selection)) co_return fail(messages::invalid_selection);
    if (!valid_login(request)) co_return fail(messages::invalid_login);
    const support::PeerSettings settings{
        limits.resolve, {limits.connect, limits.request, support::TimeoutStart::connecting, max_answer_bytes, calls_in_flight},
        messages::unresolved, messages::not_private};
    ORVESSA_CO_TRY(peer, co_await support::reach_private_peer(request.host, request.port, settings));
    co_return Central(std::move(*peer));
}

asio::awaitable<Checked<json::value>> Central::rpc(Method method, json::object params,
                                                   support::AnswerReading reading) {
    auto sent = co_await rpc_.send(name_of(method), std::move(params));
    const auto& answer = sent.answer;
    if (!answer) co_return fail(transport_message(answer.error()));
    if (answer->status >= 300 && answer->status <= 399) co_return fail(messages::redirected);
    if (answer->status < 200 || answer->status > 299) co_return fail(messages::rejected);
    auto document = rpc_.answer_document(answer->body, sent.id, reading);
    if (!document) co_return fail(messages::invalid_answer);
    co_return answer_result(*document, method);
}

// -Wmismatched-new-delete is a false report of g++ 12 here (see the note in support/runtime.hpp).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<Checked<json::object>> Central::read_inventory(const Request& request, Limits limits) {
    ORVESSA_CO_TRY(listed, co_await rpc(Method::list_methods, {}));
    ORVESSA_CO_TRY(methods, rows(std::move(*listed), max_methods));
    for (const Method method : required_methods) {
        if (!lists_method(*methods, name_of(method))) co_return fail(messages::missing_methods);
    }

    // Parameter objects are built before the co_await (g++ 12, see support/runtime.hpp).
    json::object credentials{{"password", request.password}, {"username", request.username}};
    ORVESSA_CO_TRY(login, co_await rpc(Method::login, std::move(credentials)));
    const auto* session_text = login->if_string();
    if (!session_text || session_text->empty() || session_text->size() > max_session_bytes) {
        co_return fail(messages::invalid_session);
    }
    const std::string session(session_text->data(), session_text->size());

    // From here on the session is closed whatever becomes of the catalog read, even when it
    // ends with an exception or is cancelled because the client went away; the logout's own
    // outcome does not matter.
    auto executor = co_await asio::this_coro::executor;
    auto [thrown, outcome] = co_await asio::co_spawn(
        executor, support::within(catalog(session, request.selection), limits.catalog, messages::too_slow),
        asio::as_tuple(asio::use_awaitable));
    // A cancelled import still logs out: the logout is out of the cancellation's reach, bounded
    // by its own request limit, and awaiting it must not count as a wait the cancellation ends.
    co_await asio::this_coro::reset_cancellation_state();
    json::object logout{{"_session_id_", session}};
    auto logging_out = asio::co_spawn(executor, rpc(Method::logout, std::move(logout)),
                                      asio::bind_cancellation_slot(asio::cancellation_slot(),
                                                                   asio::as_tuple(asio::use_awaitable)));
    co_await std::move(logging_out);
    if (thrown) std::rethrow_exception(thrown);
    co_return std::move(outcome);
}
#pragma GCC diagnostic pop

// Takes the request by value so that it lives in this coroutine's frame; connect and
// read_inventory refer to it across their suspensions.
asio::awaitable<Checked<json::object>> read(Request request, Limits limits) {
    ORVESSA_CO_TRY(central, co_await Central::connect(request, limits));
    co_return co_await central->read_inventory(request, limits);
}

}  // namespace orvessa::openccu
