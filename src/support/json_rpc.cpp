#include "support/json_rpc.hpp"

#include "support/json_rpc_id.hpp"
#include "support/json_writer.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>

#include <memory>

namespace orvessa::support {

namespace asio = boost::asio;
namespace json = boost::json;

asio::awaitable<Checked<JsonRpcPeer>> reach_private_peer(const std::string& host, std::uint16_t port,
                                                          PeerSettings settings) {
    auto address = co_await resolve_private_ipv4(host, port, settings.resolve_limit);
    if (!address) {
        co_return fail(address.error() == ResolveFailure::not_private ? settings.not_private : settings.unresolved);
    }
    auto client = std::make_shared<HttpClient>(co_await asio::this_coro::executor, settings.client);
    co_return JsonRpcPeer{HttpEndpoint{asio::ip::address_v4(*address), port},
                          host + ":" + std::to_string(port), send_through(std::move(client))};
}

JsonRpcCaller::JsonRpcCaller(JsonRpcDialect dialect, JsonRpcPeer peer, std::optional<BasicCredentials> credentials)
    : dialect_(dialect), peer_(std::move(peer)), credentials_(std::move(credentials)) {}

asio::awaitable<JsonRpcExchange> JsonRpcCaller::send(std::string_view method, json::value params) {
    const std::uint64_t id = ++next_id_;
    // Built member by member, so that the parameters are moved in, not copied.
    json::object document(4);
    document.emplace("id", id);
    document.emplace(dialect_.version_member, dialect_.version);
    document.emplace("method", method);
    document.emplace("params", std::move(params));
    HttpRequest http{
        .method = boost::beast::http::verb::post,
        .endpoint = peer_.endpoint,
        .host = peer_.host_header,
        .target = std::string(dialect_.target),
        .headers = {{"Content-Type", "application/json"}},
        .body = sorted_json(document),
        .credentials = credentials_,
    };
    // Awaited on a statement of its own (g++ 12, see support/runtime.hpp).
    auto answer = co_await peer_.send(std::move(http));
    co_return JsonRpcExchange{id, std::move(answer)};
}

std::optional<json::object> JsonRpcCaller::answer_document(std::string_view body, std::uint64_t id,
                                                           AnswerReading reading) const {
    json::error_code ec;
    // Each answer is parsed into a memory resource of its own (or the caller's): building the
    // document takes no allocation per element, and dropping it frees it all at once.
    json::storage_ptr resource =
        reading.arena ? json::storage_ptr(reading.arena) : json::make_shared_resource<json::monotonic_resource>();
    const KeptMember envelope[] = {{"error"}, {"id"}, {"result", reading.result}, {dialect_.version_member}};
    // Initialised from the parse itself: assigning would copy the document out of its resource.
    json::value document = reading.result ? parse_pruned(body, JsonShape{envelope}, ec, std::move(resource))
                                          : json::parse(body, ec, std::move(resource));
    auto* object = document.if_object();
    if (ec || !object) return std::nullopt;
    const auto* version = object->if_contains(dialect_.version_member);
    if (!version || !version->is_string() || version->get_string() != dialect_.version) return std::nullopt;
    if (!is_answer_to(object->if_contains("id"), id)) return std::nullopt;
    return std::move(*object);
}

}  // namespace orvessa::support
