#include "openccu/central.hpp"

#include "openccu/messages.hpp"
#include "openccu/value_rules.hpp"

#include <boost/json/array.hpp>
#include <boost/json/serializer.hpp>

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace orvessa::openccu {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using support::fail;

constexpr std::size_t max_list_rows = 4096;
constexpr std::size_t max_device_rows = 135168;
constexpr std::size_t max_parameters = 128;
constexpr std::size_t max_interfaces = 32;
constexpr std::size_t max_channels = 32;
constexpr std::size_t max_devices = 4096;
constexpr std::size_t max_address_bytes = 256;
constexpr std::size_t max_detail_bytes = 4 * 1024 * 1024;
constexpr std::size_t max_document_bytes = 4 * 1024 * 1024 - 1024;

const json::value* member(const json::value& row, std::string_view name) {
    const auto* object = row.if_object();
    return object ? object->if_contains(name) : nullptr;
}

const json::string* string_member(const json::value& row, std::string_view name) {
    const auto* value = member(row, name);
    return value ? value->if_string() : nullptr;
}

std::string as_text(const json::string& string) { return std::string(string.data(), string.size()); }

std::string_view as_view(const json::string& string) { return {string.data(), string.size()}; }

// Names by address. The addresses are views into the answer of "Device.listAllDetail", which
// outlives the map; only lookups are made, so no order is needed.
using Names = std::unordered_map<std::string_view, std::string>;

// A name recorded by "Device.listAllDetail" for an address, if the row has both.
void record_name(const json::value& row, Names& names) {
    const auto* address = string_member(row, "address");
    const auto* name = member(row, "name");
    if (!address || !name) return;
    if (auto text = label(*name)) names[as_view(*address)] = std::move(*text);
}

std::string name_or(const Names& names, std::string_view address, const std::string& fallback) {
    const auto found = names.find(address);
    return found != names.end() ? found->second : fallback;
}

// A device row that passes the filters of a listing: its address and type.
struct DeviceRow {
    std::string address;
    std::string type;
};

std::optional<DeviceRow> device_row(const json::value& row) {
    const auto* address = string_member(row, "ADDRESS");
    if (!address || address->empty() || address->size() > max_address_bytes ||
        std::string_view(address->data(), address->size()).find(':') != std::string_view::npos) {
        return std::nullopt;
    }
    const auto* type = member(row, "TYPE");
    auto type_text = type ? label(*type) : std::nullopt;
    if (!type_text) return std::nullopt;
    if (const auto* parent = string_member(row, "PARENTADDRESS"); parent && !parent->empty()) return std::nullopt;
    return DeviceRow{as_text(*address), std::move(*type_text)};
}

// Whether a channel offers the VALUES paramset: always, unless it lists its paramsets
// without it.
bool offers_values(const json::value& channel) {
    const auto* paramsets = member(channel, "PARAMSETS");
    const auto* names = paramsets ? paramsets->if_array() : nullptr;
    if (!names) return true;
    return std::ranges::any_of(*names, [](const json::value& name) { return name.is_string() && name == "VALUES"; });
}

// The length of the compact JSON text of a catalog value, counted without keeping the text.
// Every value of the catalog is a string, or an array or object of them (the rules above turn
// the central's numbers into texts), and the members' order does not change the length, so
// this is the length of the text with sorted members that the bridge answers with.
template <class Json>
std::size_t compact_length(const Json& value) {
    json::serializer serializer;
    serializer.reset(&value);
    char piece[4096];
    std::size_t length = 0;
    while (!serializer.done()) length += serializer.read(piece, sizeof piece).size();
    return length;
}

// Adds an entry's size to the running total of detailed entries.
Checked<void> count_detail(std::size_t& total, const json::value& entry) {
    total += compact_length(entry);
    if (total > max_detail_bytes) return fail(messages::selection_too_large);
    return {};
}

}  // namespace

asio::awaitable<Checked<json::object>> Central::catalog(const std::string& session,
                                                        const std::optional<Selection>& selection) {
    const auto with_session = [&session](json::object params) {
        params["_session_id_"] = session;
        return params;
    };

    // Names of devices and channels by address.
    ORVESSA_CO_TRY(detail_answer, co_await rpc(Method::list_all_detail, with_session({})));
    ORVESSA_CO_TRY(details, rows(std::move(*detail_answer), max_list_rows));
    Names names;
    for (const auto& device : *details) {
        record_name(device, names);
        const auto* channels = member(device, "channels");
        if (!channels || !channels->is_array()) continue;
        for (const auto& channel : channels->get_array()) record_name(channel, names);
    }

    ORVESSA_CO_TRY(interface_answer, co_await rpc(Method::list_interfaces, with_session({})));
    ORVESSA_CO_TRY(interface_rows, rows(std::move(*interface_answer), max_list_rows));
    std::set<std::string> interfaces;  // ascending byte order
    for (const auto& row : *interface_rows) {
        const auto* name = string_member(row, "name");
        if (name && is_interface_name(std::string_view(name->data(), name->size()))) interfaces.insert(as_text(*name));
    }
    if (interfaces.size() > max_interfaces) co_return fail(messages::too_many_interfaces);

    ORVESSA_CO_TRY(program_answer, co_await rpc(Method::program_get_all, with_session({})));
    ORVESSA_CO_TRY(program_rows, rows(std::move(*program_answer), max_list_rows));
    std::vector<std::pair<std::string, std::string>> programs;  // id and name, in the central's order
    std::set<std::string> program_ids;
    for (const auto& row : *program_rows) {
        const auto* id_value = member(row, "id");
        auto id = id_value ? text(*id_value) : std::nullopt;
        if (!id || !is_program_id(*id) || !program_ids.insert(*id).second) continue;
        const auto* name_value = member(row, "name");
        auto name = name_value ? label(*name_value) : std::nullopt;
        programs.emplace_back(*id, name ? std::move(*name) : *id);
    }

    std::set<DeviceKey> chosen;
    std::set<std::string> chosen_interfaces;
    if (selection) {
        chosen.insert(selection->devices.begin(), selection->devices.end());
        for (const auto& key : selection->devices) chosen_interfaces.insert(key.interface);
    }

    json::array devices;
    std::unordered_set<std::string> handled;  // device addresses, across interfaces
    std::set<DeviceKey> found;
    std::size_t detail_bytes = 0;
    for (const std::string& interface : interfaces) {
        if (selection && !chosen_interfaces.contains(interface)) continue;
        json::object listing_params{{"interface", interface}};
        ORVESSA_CO_TRY(listing, co_await rpc(Method::list_devices, with_session(std::move(listing_params))));
        ORVESSA_CO_TRY(listed, rows(std::move(*listing), max_device_rows));

        // Channel rows by parent address, in listing order; the keys are views into `listed`.
        std::unordered_map<std::string_view, std::vector<const json::value*>> channels_of;
        for (const auto& row : *listed) {
            const auto* parent = string_member(row, "PARENTADDRESS");
            if (parent && !parent->empty()) channels_of[as_view(*parent)].push_back(&row);
        }

        for (const auto& row : *listed) {
            auto device = device_row(row);
            if (!device || !handled.insert(device->address).second) continue;
            const auto channels = channels_of.find(device->address);
            if (channels == channels_of.end() || channels->second.size() > max_channels) continue;
            std::string name = name_or(names, device->address, device->address);

            if (!selection) {
                devices.emplace_back(json::object{{"address", device->address},
                                                  {"interface", interface},
                                                  {"name", std::move(name)},
                                                  {"type", std::move(device->type)}});
            } else {
                DeviceKey key{interface, device->address};
                if (!chosen.contains(key)) continue;
                json::array channel_entries;
                for (const json::value* channel : channels->second) {
                    const auto* address = string_member(*channel, "ADDRESS");
                    if (!address) co_return fail(messages::invalid_channel_address);
                    json::array values;
                    if (offers_values(*channel)) {
                        json::object values_params{
                            {"address", *address}, {"interface", interface}, {"paramsetKey", "VALUES"}};
                        ORVESSA_CO_TRY(parameters_answer, co_await rpc(Method::paramset_description,
                                                                       with_session(std::move(values_params))));
                        ORVESSA_CO_TRY(parameters, rows(std::move(*parameters_answer), max_parameters));
                        for (const auto& parameter : *parameters) {
                            ORVESSA_CO_TRY(described, description(parameter));
                            values.emplace_back(std::move(*described));
                        }
                    }
                    ORVESSA_CO_TRY(channel_description, description(*channel));
                    json::value entry = json::object{{"description", std::move(*channel_description)},
                                                     {"name", name_or(names, as_view(*address), "")},
                                                     {"valuesDescription", std::move(values)}};
                    ORVESSA_CO_TRY(counted_channel, count_detail(detail_bytes, entry));
                    channel_entries.emplace_back(std::move(entry));
                }
                found.insert(std::move(key));
                ORVESSA_CO_TRY(device_description, description(row));
                json::value described_device = *device_description;
                ORVESSA_CO_TRY(counted_device, count_detail(detail_bytes, described_device));
                devices.emplace_back(json::object{{"channels", std::move(channel_entries)},
                                                  {"description", std::move(described_device)},
                                                  {"interface", interface},
                                                  {"name", std::move(name)}});
            }
            if (devices.size() > max_devices) co_return fail(messages::too_many_devices);
        }
    }

    std::set<std::string> wanted;
    if (selection) wanted.insert(selection->program_ids.begin(), selection->program_ids.end());
    json::array kept_programs;
    for (auto& [id, name] : programs) {
        if (selection && !wanted.contains(id)) continue;
        kept_programs.emplace_back(json::object{{"id", id}, {"name", std::move(name)}});
    }
    if (selection &&
        (found.size() != selection->devices.size() || kept_programs.size() != selection->program_ids.size())) {
        co_return fail(messages::catalog_changed);
    }

    json::object document{{"devices", std::move(devices)}, {"programs", std::move(kept_programs)}};
    if (compact_length(document) > max_document_bytes) co_return fail(messages::selection_too_large);
    co_return document;
}

}  // namespace orvessa::openccu
