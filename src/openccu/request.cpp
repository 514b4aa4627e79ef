/*
 * Turns a parsed JSON body into a Request and separately judges whether its contents are
 * acceptable. read_request checks shape and types only, and its error text names the place of the
 * fault. valid_selection and valid_login then apply lengths, character sets and uniqueness to the
 * finished structs, so a Request that was read successfully may still fail them.
 */
#include "openccu/request.hpp"

#include "support/checked.hpp"
#include "support/strict_object.hpp"
#include "support/valid_host.hpp"

#include <boost/json/value.hpp>

#include <algorithm>
#include <set>

namespace orvessa::openccu {
namespace {

// Applied to devices and to programs separately, so a selection may hold 4096 of each.
constexpr std::size_t max_selected = 4096;

// Indexes count from zero: a fault in the third device reads "devices[2]: " followed by the
// detail, and read_request puts "selection: " in front of that.
std::string at(std::string_view list, std::size_t index, const std::string& detail) {
    return std::string(list) + "[" + std::to_string(index) + "]: " + detail;
}

std::expected<DeviceKey, std::string> read_device_key(const boost::json::value& value) {
    ORVESSA_TRY(members, support::StrictObject::open(value));
    ORVESSA_TRY(interface, members->string("interface"));
    ORVESSA_TRY(address, members->string("address"));
    // finish() refuses members nobody asked for, so it has to come after every read; a newly
    // supported member must be read above it.
    ORVESSA_TRY(done, members->finish());
    return DeviceKey{std::move(*interface), std::move(*address)};
}

std::expected<Selection, std::string> read_selection(const boost::json::value& value) {
    ORVESSA_TRY(members, support::StrictObject::open(value));
    ORVESSA_TRY(devices, members->array("devices"));
    ORVESSA_TRY(programs, members->array("programIds"));
    ORVESSA_TRY(done, members->finish());
    Selection selection;
    for (std::size_t i = 0; i < (*devices)->size(); ++i) {
        auto key = read_device_key((**devices)[i]);
        if (!key) return std::unexpected(at("devices", i, key.error()));
        selection.devices.push_back(std::move(*key));
    }
    for (std::size_t i = 0; i < (*programs)->size(); ++i) {
        // A numeric id such as 12 is refused here, not converted to text.
        const auto* id = (**programs)[i].if_string();
        if (!id) return std::unexpected(at("programIds", i, "invalid type: expected a string"));
        selection.program_ids.emplace_back(id->data(), id->size());
    }
    return selection;
}

template <class T>
bool all_distinct(const std::vector<T>& items) {
    // The set drops equal items, so a smaller size reveals a duplicate. Device keys compare by
    // interface, then address; the same address on two interfaces therefore counts as two devices.
    return std::set<T>(items.begin(), items.end()).size() == items.size();
}

}  // namespace

std::expected<Request, std::string> read_request(const boost::json::value& body) {
    ORVESSA_TRY(members, support::StrictObject::open(body));
    ORVESSA_TRY(host, members->string("host"));
    ORVESSA_TRY(port, members->u16("port"));
    ORVESSA_TRY(username, members->string("username"));
    ORVESSA_TRY(password, members->string("password"));
    std::optional<Selection> selection;
    // An absent selection leaves the optional empty, which means discovery, whereas a present one
    // with two empty lists stays a selection.
    if (const auto* value = members->optional("selection")) {
        auto read = read_selection(*value);
        if (!read) return std::unexpected("selection: " + read.error());
        selection = std::move(*read);
    }
    ORVESSA_TRY(done, members->finish());
    return Request{std::move(*host), *port, std::move(*username), std::move(*password), std::move(selection)};
}

bool is_interface_name(std::string_view name) {
    const auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    };
    return !name.empty() && name.size() <= 64 && std::ranges::all_of(name, allowed);
}

bool is_program_id(std::string_view id) {
    // Eighteen digits stay below the signed 64-bit maximum. Ids are compared as text, so "7" and
    // "07" are different ids.
    return !id.empty() && id.size() <= 18 && std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; });
}

bool valid_selection(const Selection& selection) {
    // Checking the sizes first bounds the work of the scans and of the sets built below.
    if (selection.devices.size() > max_selected || selection.program_ids.size() > max_selected) return false;
    const auto valid_key = [](const DeviceKey& key) {
        return is_interface_name(key.interface) && !key.address.empty() && key.address.size() <= 256;
    };
    return std::ranges::all_of(selection.devices, valid_key) &&
           std::ranges::all_of(selection.program_ids, is_program_id) && all_distinct(selection.devices) &&
           all_distinct(selection.program_ids);
}

bool valid_login(const Request& request) {
    const auto has_nul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
    return support::valid_host(request.host) && request.port != 0 && !request.username.empty() &&
           request.username.size() <= 128 && request.password.size() <= 1024 && !has_nul(request.username) &&
           !has_nul(request.password);
}

}  // namespace orvessa::openccu
