#pragma once

#include "support/checked.hpp"
#include "support/http_send.hpp"
#include "support/private_ipv4.hpp"
#include "support/pruned_json.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The JSON-RPC exchange the controller clients share: where the calls go, the request
// document, the numbering of calls and the envelope checks of an answer. What a status, a
// transport failure, an error member or a result means is each client's own rule.
namespace orvessa::support {

// What tells one JSON-RPC version's documents apart, and the path its calls are posted to.
struct JsonRpcDialect {
    std::string_view version_member;  // "jsonrpc" or "version"
    std::string_view version;         // "2.0" or "1.1"
    std::string_view target;          // for example "/api/"
};

// The server of one import: its resolved address, the Host header ("host:port" as typed) and
// the sender of its requests.
struct JsonRpcPeer {
    HttpEndpoint endpoint;
    std::string host_header;
    HttpSend send;
};

// How a controller is reached: the resolver's limit, the HTTP client's settings and the
// messages a failed resolution ends with.
struct PeerSettings {
    std::chrono::milliseconds resolve_limit;
    HttpClientSettings client;
    std::string_view unresolved;   // the resolver failed or did not answer in time
    std::string_view not_private;  // it answered without a private IPv4 address
};

// Resolves (host, port) to its first private IPv4 address and builds an HTTP client for it.
boost::asio::awaitable<Checked<JsonRpcPeer>> reach_private_peer(const std::string& host, std::uint16_t port,
                                                                 PeerSettings settings);

// How an answer document is built: by default whole, in a memory resource of its own that
// whatever is kept of the document keeps alive.
struct AnswerReading {
    // Only what this shape keeps of the "result" is built, and of the other members only "id",
    // "error" and the version member (the whole text is still read and checked).
    const JsonShape* result = nullptr;
    // The document is built in this resource instead, which the caller keeps until nothing of
    // the document is used any more; dropping the document then frees nothing one by one and
    // does not even visit its values.
    boost::json::monotonic_resource* arena = nullptr;
};

// One call as sent: its id and the HTTP outcome, for the caller's checks.
struct JsonRpcExchange {
    std::uint64_t id = 0;
    HttpResult answer;
};

// Calls to one JSON-RPC server, one at a time, with ids 1, 2, 3 ... Each is a POST of the
// document {"id", version member, "method", "params"} (compact, members sorted) with the Host
// header, "Content-Type: application/json" and, when given, Basic credentials.
class JsonRpcCaller {
public:
    JsonRpcCaller(JsonRpcDialect dialect, JsonRpcPeer peer, std::optional<BasicCredentials> credentials);

    // Numbers the call, sends it and returns what came back, unchecked.
    boost::asio::awaitable<JsonRpcExchange> send(std::string_view method, boost::json::value params);

    // The answer to the call `id`: the document in `body` when it is a JSON object whose
    // version member holds the dialect's version and whose "id" is `id`; none otherwise. It is
    // built as `reading` says.
    std::optional<boost::json::object> answer_document(std::string_view body, std::uint64_t id,
                                                       AnswerReading reading = {}) const;

private:
    JsonRpcDialect dialect_;
    JsonRpcPeer peer_;
    std::optional<BasicCredentials> credentials_;
    std::uint64_t next_id_ = 0;
};

}  // namespace orvessa::support
