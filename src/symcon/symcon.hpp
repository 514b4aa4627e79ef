#pragma once

#include "support/http_send.hpp"
#include "support/json_rpc.hpp"
#include "symcon/request.hpp"
#include "symcon/scan_answers.hpp"
#include "symcon/value_rules.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvessa::symcon {

// The time limits of one import.
struct Limits {
    std::chrono::milliseconds resolve = std::chrono::seconds(5);
    std::chrono::milliseconds connect = std::chrono::seconds(8);
    std::chrono::milliseconds request = std::chrono::seconds(8);  // from sending to the end of the body
    std::chrono::milliseconds calls = std::chrono::seconds(90);   // no call starts or is accepted later
    std::chrono::milliseconds overall = std::chrono::seconds(100);
};

// The methods of IP-Symcon that an import calls.
namespace methods {
inline constexpr std::string_view kernel_version = "IPS_GetKernelVersion";
inline constexpr std::string_view instance_list = "IPS_GetInstanceList";
inline constexpr std::string_view variable_list = "IPS_GetVariableList";
inline constexpr std::string_view instance = "IPS_GetInstance";
inline constexpr std::string_view object = "IPS_GetObject";
inline constexpr std::string_view variable = "IPS_GetVariable";
inline constexpr std::string_view variable_profile = "IPS_GetVariableProfile";
}  // namespace methods

// The parameter list of a call with one parameter, built before a co_await rather than as a
// braced list inside it (g++ 12, see support/runtime.hpp).
boost::json::array one_parameter(boost::json::value parameter);

// Largest answer body read from IP-Symcon.
inline constexpr std::size_t max_answer_bytes = 2 * 1024 * 1024;

// The client of one import: authenticated JSON-RPC 2.0 calls to one IP-Symcon server, one at
// a time, with ids 1, 2, 3 ... and a cache of the object records read so far. Used by one task.
class Symcon {
public:
    using Send = support::HttpSend;

    // Validates the request, resolves its host to a private IPv4 address and builds the client.
    static boost::asio::awaitable<Checked<Symcon>> connect(Request request, Limits limits = {});

    // A client that sends through `send` to `endpoint`; `host_header` is "host:port" as typed.
    Symcon(support::HttpEndpoint endpoint, std::string host_header, support::BasicCredentials credentials,
           std::chrono::steady_clock::time_point deadline, Send send);

    // One call; the answer's "result" (null included).
    boost::asio::awaitable<Checked<boost::json::value>> call(std::string_view method, boost::json::array params);

    // A list method's ids (1 to 2^31 - 1, each once), in the server's order, at most `limit`.
    boost::asio::awaitable<Checked<std::vector<std::int64_t>>> ids(std::string_view method, std::size_t limit);

    // The "IPS_GetObject" record of `id`, read from the server at most once per import.
    boost::asio::awaitable<Checked<boost::json::object>> object(std::int64_t id);

    // Reads the importable catalog: {catalog: {instances: [...]}, kernelVersion}.
    boost::asio::awaitable<Checked<boost::json::object>> scan();

private:
    Symcon(support::JsonRpcPeer peer, support::BasicCredentials credentials,
           std::chrono::steady_clock::time_point deadline);

    // The stored "IPS_GetObject" record of `id`, read from the server when it is not stored
    // yet. It stays in place until the import ends, as the map never drops a record.
    boost::asio::awaitable<Checked<const boost::json::object*>> stored_object(std::int64_t id);

    // The phases of the scan: each reads what its step needs and hands the answers to the
    // rules of scan_answers.hpp.

    // A listed instance: its entry when it is a kept device instance, none when it is not.
    boost::asio::awaitable<Checked<std::optional<KeptInstance>>> read_instance(std::int64_t id);
    // The instance's flags joined with those of every ancestor up to the root.
    boost::asio::awaitable<Checked<Flags>> inherit_flags(std::int64_t id, const ObjectPlace& place);
    // A listed variable, added to its instance when that is kept.
    boost::asio::awaitable<Checked<void>> read_variable(std::int64_t id, std::map<std::int64_t, KeptInstance>& kept,
                                                       ProfileCache& profiles);
    // The profile a variable names, read once per scan; none for a variable without one.
    boost::asio::awaitable<Checked<const boost::json::object*>> resolve_profile(ProfileCache& profiles,
                                                                                const VariableEntry& variable);

    support::JsonRpcCaller rpc_;
    std::chrono::steady_clock::time_point deadline_;
    std::map<std::int64_t, boost::json::object> objects_;
};

// One whole import: connect, then the scan under the overall limit. The only entry point.
boost::asio::awaitable<Checked<boost::json::object>> read(Request request, Limits limits = {});

}  // namespace orvessa::symcon
