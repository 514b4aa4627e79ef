#pragma once

#include "support/fetch_in_order.hpp"
#include "support/http_send.hpp"
#include "support/joined_reads.hpp"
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

// Calls of one import in flight at once: the instances and the variables are read side by
// side, each one's own calls one after another. A small server answers a few calls at once.
inline constexpr std::size_t calls_in_flight = 8;
// How far the reads may run ahead of the first instance or variable not yet added to the
// catalog, which bounds what is held before it is checked in list order.
inline constexpr std::size_t items_read_ahead = 64;

// The client of one import: authenticated JSON-RPC 2.0 calls to one IP-Symcon server, with ids
// 1, 2, 3 ... in the order they are sent, and a cache of the object records read so far, each
// read once (a read in flight is joined). Used by one task; the scan runs up to
// `calls_in_flight` calls of it at once.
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

    // One "IPS_GetObject" call: the record, which must be an object.
    boost::asio::awaitable<Checked<boost::json::object>> read_object(std::int64_t id);

    // The phases of the scan: each reads what its step needs and hands the answers to the
    // rules of scan_answers.hpp. The reads of different instances, and of different
    // variables, overlap; what they read is added to the catalog in list order.

    // A listed instance: its entry when it is a kept device instance, none when it is not.
    boost::asio::awaitable<Checked<std::optional<KeptInstance>>> read_instance(std::int64_t id);
    boost::asio::awaitable<Checked<void>> read_instance_into(std::int64_t id, std::optional<KeptInstance>& into);
    // The instance's flags joined with those of every ancestor up to the root.
    boost::asio::awaitable<Checked<Flags>> inherit_flags(std::int64_t id, const ObjectPlace& place);

    // A listed variable as read, with the instance it belongs to.
    struct ReadVariable {
        std::int64_t parent = 0;
        VariableEntry variable;
    };
    // A listed variable: none when its parent is not a kept instance. The answer of the
    // profile it names is asked for too, while fewer profiles than the cache holds were.
    boost::asio::awaitable<Checked<void>> read_variable(std::int64_t id, const std::map<std::int64_t, KeptInstance>& kept,
                                                       std::optional<ReadVariable>& into);
    // Adds a read variable to its instance, in list order, with its profile.
    boost::asio::awaitable<Checked<void>> add_read_variable(ReadVariable read, std::map<std::int64_t, KeptInstance>& kept,
                                                           ProfileCache& profiles);
    // The profile a variable names, read once per scan; none for a variable without one.
    boost::asio::awaitable<Checked<const boost::json::object*>> resolve_profile(ProfileCache& profiles,
                                                                                const VariableEntry& variable);
    // The answer of "IPS_GetVariableProfile" for `name`, asked for once per scan.
    boost::asio::awaitable<Checked<const boost::json::value*>> profile_answer(const std::string& name);

    support::JsonRpcCaller rpc_;
    std::chrono::steady_clock::time_point deadline_;
    support::JoinedReads<std::int64_t, boost::json::object> objects_;
    support::JoinedReads<std::string, boost::json::value> profile_answers_;
};

// One whole import: connect, then the scan under the overall limit. The only entry point.
boost::asio::awaitable<Checked<boost::json::object>> read(Request request, Limits limits = {});

}  // namespace orvessa::symcon
