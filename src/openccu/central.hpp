#pragma once

#include "openccu/request.hpp"
#include "support/checked.hpp"
#include "support/http_send.hpp"
#include "support/json_rpc.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvessa::openccu {

using support::Checked;

// The time limits of one import.
struct Limits {
    std::chrono::milliseconds resolve = std::chrono::seconds(5);
    std::chrono::milliseconds connect = std::chrono::seconds(5);
    std::chrono::milliseconds request = std::chrono::seconds(12);  // the whole exchange, connecting included
    std::chrono::milliseconds catalog = std::chrono::seconds(100);
};

// Largest answer body read from the central.
inline constexpr std::size_t max_answer_bytes = 4 * 1024 * 1024;

// Calls of one catalog read in flight at once: the VALUES descriptions of the chosen channels
// are read side by side. A central's interface processes answer a few calls at once.
inline constexpr std::size_t calls_in_flight = 8;
// How far those reads may run ahead of the first channel not yet added to the catalog, which
// bounds the answers held before they are checked in listing order.
inline constexpr std::size_t channels_read_ahead = 64;

// The methods of the central that an import calls.
enum class Method {
    list_methods,
    login,
    logout,
    list_interfaces,
    list_devices,
    list_all_detail,
    program_get_all,
    paramset_description,
};

inline constexpr std::array<std::string_view, 8> method_names{
    "system.listMethods",    "Session.login",         "Session.logout", "Interface.listInterfaces",
    "Interface.listDevices", "Device.listAllDetail", "Program.getAll", "Interface.getParamsetDescription",
};

inline std::string_view name_of(Method method) { return method_names[static_cast<std::size_t>(method)]; }

// The client of one import: JSON-RPC 1.1 calls to one central, with ids 1, 2, 3 ... in the
// order they are sent; the catalog read runs up to `calls_in_flight` of them at once. The
// login session travels inside the parameters. Used by one task.
class Central {
public:
    using Send = support::HttpSend;

    // Checks the selection, then the address and login fields, resolves the host to a private
    // IPv4 address and builds the client.
    static boost::asio::awaitable<Checked<Central>> connect(const Request& request, Limits limits = {});

    // A client that sends through `send` to `endpoint`; `host_header` is "host:port" as typed.
    Central(support::HttpEndpoint endpoint, std::string host_header, Send send);

    // One call; the answer's "result", which is never null, built as `reading` says.
    boost::asio::awaitable<Checked<boost::json::value>> rpc(Method method, boost::json::object params,
                                                            support::AnswerReading reading = {});

    // Everything after connecting: checks that the central offers the methods needed, logs
    // in, reads the catalog under the catalog limit and logs out again whatever the catalog
    // read's outcome.
    boost::asio::awaitable<Checked<boost::json::object>> read_inventory(const Request& request, Limits limits);

    // Reads the inventory with the login `session`: every device and program without a
    // selection, the chosen ones in detail with one. {devices: [...], programs: [...]}.
    boost::asio::awaitable<Checked<boost::json::object>> catalog(const std::string& session,
                                                                 const std::optional<Selection>& selection);

private:
    explicit Central(support::JsonRpcPeer peer);

    support::JsonRpcCaller rpc_;
};

// One whole import: connect, method check, login, the catalog read under its limit, and the
// logout that always follows a login. The only entry point.
boost::asio::awaitable<Checked<boost::json::object>> read(Request request, Limits limits = {});

}  // namespace orvessa::openccu
