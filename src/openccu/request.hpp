#pragma once

#include <boost/json/fwd.hpp>

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvessa::openccu {

// One device of the central: an interface name and a device address on it.
struct DeviceKey {
    std::string interface;
    std::string address;

    friend auto operator<=>(const DeviceKey&, const DeviceKey&) = default;
};

// The devices and programs chosen after a discovery.
struct Selection {
    std::vector<DeviceKey> devices;
    std::vector<std::string> program_ids;
};

// The body of an OpenCCU catalog import. Without a selection the import lists everything
// (discovery); with one it reads the chosen items in detail.
struct Request {
    std::string host;  // host name or dotted IPv4 address, as the user typed it
    std::uint16_t port = 0;
    std::string username;
    std::string password;  // may be empty
    std::optional<Selection> selection;
};

// Reads the body: the members above (`selection` may be absent or null; it holds `devices`
// and `programIds`, each device `interface` and `address`); any other member is refused. The
// failure says what is wrong, for the body reader's shape refusal.
std::expected<Request, std::string> read_request(const boost::json::value& body);

// 1 to 64 bytes of ASCII letters, digits, ".", "_" and "-": the names of the central's interfaces.
bool is_interface_name(std::string_view name);

// 1 to 18 ASCII digits: the ids of the central's programs.
bool is_program_id(std::string_view id);

// At most 4096 devices and programs; interfaces 1 to 64 bytes of ASCII letters, digits, ".",
// "_", "-"; addresses 1 to 256 bytes; program ids 1 to 18 ASCII digits; nothing twice.
bool valid_selection(const Selection& selection);

// The host text, a port other than 0, a user name of 1 to 128 bytes and a password of at most
// 1024 bytes, neither holding NUL.
bool valid_login(const Request& request);

}  // namespace orvessa::openccu
