/*
 * Turns the central's JSON answers into the catalog document. Names are gathered first, then each
 * interface's listing is filtered into devices, which become short entries without a selection or
 * detailed ones with it, and catalog_document joins them with the programs. Rows that miss a
 * filter are dropped quietly, whereas an exceeded total or a failed description ends the read with
 * a message. The set of handled addresses and the detail budget carry over from one interface to
 * the next, so the caller must pass the same ones throughout.
 */
#include "openccu/catalog_answers.hpp"

#include "openccu/messages.hpp"
#include "openccu/value_rules.hpp"
#include "support/json_writer.hpp"

#include <algorithm>

namespace orvessa::openccu {
namespace {

namespace json = boost::json;
using support::fail;

// Null covers both a row that is not an object and an absent member, which lets the filters skip
// malformed rows without checking types first.
const json::value* member(const json::value& row, std::string_view name) {
    const auto* object = row.if_object();
    return object ? object->if_contains(name) : nullptr;
}

const json::string* string_member(const json::value& row, std::string_view name) {
    const auto* value = member(row, name);
    return value ? value->if_string() : nullptr;
}

// The view shares the JSON string's bytes, so it is valid only as long as the value it came from.
std::string_view as_view(const json::string& string) { return {string.data(), string.size()}; }

// A name recorded by "Device.listAllDetail" for an address, if the row has both.
void record_name(const json::value& row, bool channel_addresses, Names& names) {
    const auto* address = string_member(row, "address");
    const auto* name = member(row, "name");
    if (!address || !name) return;
    // A channel address such as "ABC:1" is recognised by its colon.
    if (!channel_addresses && as_view(*address).find(':') != std::string_view::npos) return;
    // A name that is no label leaves the address unrecorded, so lookups use their fallback. A
    // later row with the same address replaces the earlier name.
    if (auto text = label(*name)) names[as_view(*address)] = std::move(*text);
}

std::string name_or(const Names& names, std::string_view address, std::string_view fallback) {
    const auto found = names.find(address);
    return found != names.end() ? found->second : std::string(fallback);
}

// A device row's address and type, when it passes the row filters.
std::optional<std::pair<std::string, std::string>> device_row(const json::value& row) {
    const auto* address = string_member(row, "ADDRESS");
    if (!address || address->empty() || address->size() > max_address_bytes ||
        as_view(*address).find(':') != std::string_view::npos) {
        return std::nullopt;
    }
    // A missing TYPE and one that is no label are treated alike: the row is dropped.
    const auto* type = member(row, "TYPE");
    auto type_text = type ? label(*type) : std::nullopt;
    if (!type_text) return std::nullopt;
    // A PARENTADDRESS that is absent, empty or not a string counts as no parent; a non-empty one
    // marks a channel row.
    if (const auto* parent = string_member(row, "PARENTADDRESS"); parent && !parent->empty()) return std::nullopt;
    return std::pair{std::string(as_view(*address)), std::move(*type_text)};
}

// These shapes must name every member the functions below look up in a pruned answer; a lookup
// added there without its member here would find nothing.
constexpr support::KeptMember name_members[] = {{"address"}, {"name"}};
constexpr support::JsonShape channel_name_rows{name_members};
constexpr support::KeptMember detail_members[] = {{"address"}, {"channels", &channel_name_rows}, {"name"}};
constexpr support::KeptMember device_row_members[] = {{"ADDRESS"}, {"PARENTADDRESS"}, {"TYPE"}};

}  // namespace

const support::JsonShape name_rows{detail_members};
const support::JsonShape discovery_device_rows{device_row_members};

Names device_names(const json::array& details, bool channel_addresses) {
    // Sized for every row at once: growing it row by row rehashes tens of thousands of
    // entries several times over.
    std::size_t rows = details.size();
    // Channels are counted only when their addresses will be stored: two devices with three
    // channels each reserve 2 + 6 = 8 entries, or 2 without channel addresses.
    if (channel_addresses) {
        for (const auto& device : details) {
            const auto* channels = member(device, "channels");
            if (channels && channels->is_array()) rows += channels->get_array().size();
        }
    }
    Names names;
    names.reserve(rows);
    for (const auto& device : details) {
        record_name(device, channel_addresses, names);
        const auto* channels = member(device, "channels");
        if (!channels || !channels->is_array()) continue;
        for (const auto& channel : channels->get_array()) record_name(channel, channel_addresses, names);
    }
    return names;
}

// The set drops repeated names, so the limit applies to distinct valid names: 40 rows naming 20
// interfaces pass.
Checked<std::set<std::string>> interface_names(const json::array& rows) {
    std::set<std::string> interfaces;
    for (const auto& row : rows) {
        const auto* name = string_member(row, "name");
        if (name && is_interface_name(as_view(*name))) interfaces.emplace(as_view(*name));
    }
    if (interfaces.size() > max_interfaces) return fail(messages::too_many_interfaces);
    return interfaces;
}

Programs program_list(const json::array& rows) {
    Programs programs;
    std::set<std::string> ids;
    for (const auto& row : rows) {
        const auto* id_value = member(row, "id");
        auto id = id_value ? text(*id_value) : std::nullopt;
        // The id is inserted only after it proves valid, and the first row with an id wins; later
        // ones are skipped even if they carry a better name.
        if (!id || !is_program_id(*id) || !ids.insert(*id).second) continue;
        const auto* name_value = member(row, "name");
        auto name = name_value ? label(*name_value) : std::nullopt;
        // A program without a usable name is shown under its id.
        programs.emplace_back(*id, name ? std::move(*name) : *id);
    }
    return programs;
}

// The keys are copied into the sets, while `selection_` is merely tested for null to tell a
// selection from a full read. An empty selection is still a selection and matches nothing.
Choice::Choice(const std::optional<Selection>& selection) : selection_(selection ? &*selection : nullptr) {
    if (!selection) return;
    devices_.insert(selection->devices.begin(), selection->devices.end());
    for (const auto& key : selection->devices) interfaces_.insert(key.interface);
}

bool Choice::visits(const std::string& interface) const { return !selection_ || interfaces_.contains(interface); }

bool Choice::wants(const DeviceKey& key) const { return !selection_ || devices_.contains(key); }

// Works in two passes because a channel row may precede its device's row. The first groups channel
// rows by parent, the second filters the device rows and attaches their groups. The results hold
// pointers into `listing`, which must therefore stay alive and unchanged.
std::vector<ListedDevice> listed_devices(const json::array& listing, std::unordered_set<std::string>& handled) {
    // Channel rows by parent address, in listing order; the keys are views into `listing`.
    std::unordered_map<std::string_view, std::vector<const json::value*>> channels_of;
    // Both reservations are upper bounds, since a row adds at most one entry to either container.
    channels_of.reserve(listing.size());
    handled.reserve(handled.size() + listing.size());
    for (const auto& row : listing) {
        const auto* parent = string_member(row, "PARENTADDRESS");
        if (parent && !parent->empty()) channels_of[as_view(*parent)].push_back(&row);
    }
    std::vector<ListedDevice> devices;
    for (const auto& row : listing) {
        auto device = device_row(row);
        // The address is marked before the channel count is checked, so a device dropped for
        // having no channels or 33 of them also blocks the same address on a later interface.
        if (!device || !handled.insert(device->first).second) continue;
        const auto channels = channels_of.find(device->first);
        if (channels == channels_of.end() || channels->second.size() > max_channels) continue;
        // Each address is handled once, so its channel rows are taken, not copied.
        devices.push_back(
            ListedDevice{&row, std::move(device->first), std::move(device->second), std::move(channels->second)});
    }
    return devices;
}

// A device without a recorded name is shown under its address.
json::object discovery_entry(const std::string& interface, const ListedDevice& device, const Names& names) {
    return json::object{{"address", device.address},
                        {"interface", interface},
                        {"name", name_or(names, device.address, device.address)},
                        {"type", device.type}};
}

// The view points into the channel row, so the listing must outlive its use.
Checked<std::string_view> channel_address(const json::value& channel) {
    const auto* address = string_member(channel, "ADDRESS");
    if (!address) return fail(messages::invalid_channel_address);
    return as_view(*address);
}

// A PARAMSETS member that is missing or not an array gives true, so the description is requested;
// an empty array gives false.
bool offers_values(const json::value& channel) {
    const auto* paramsets = member(channel, "PARAMSETS");
    const auto* names = paramsets ? paramsets->if_array() : nullptr;
    if (!names) return true;
    return std::ranges::any_of(*names, [](const json::value& name) { return name.is_string() && name == "VALUES"; });
}

Checked<void> DetailBudget::count(const json::value& entry) {
    // Added before the comparison, so a total of exactly the limit passes and one byte more fails.
    total_ += support::sorted_json_length(entry);
    if (total_ > max_detail_bytes) return fail(messages::selection_too_large);
    return {};
}

// One parameter without a valid description fails the whole entry. The budget counts the finished
// entry, its parameter descriptions included.
Checked<json::value> channel_entry(const json::value& channel, std::string_view address,
                                   const json::array& parameters, const Names& names, DetailBudget& budget) {
    json::array values;
    for (const auto& parameter : parameters) {
        ORVESSA_TRY(described, description(parameter));
        values.emplace_back(std::move(*described));
    }
    ORVESSA_TRY(channel_description, description(channel));
    // An unnamed channel gets an empty name, unlike a device, which falls back to its address.
    json::value entry = json::object{{"description", std::move(*channel_description)},
                                     {"name", name_or(names, address, "")},
                                     {"valuesDescription", std::move(values)}};
    ORVESSA_TRY(counted, budget.count(entry));
    return entry;
}

Checked<json::object> detailed_entry(const std::string& interface, const ListedDevice& device, json::array channels,
                                     const Names& names, DetailBudget& budget) {
    ORVESSA_TRY(device_description, description(*device.row));
    json::value described = std::move(*device_description);
    // Only the device's own description is counted here; its channels were already counted in
    // channel_entry and would otherwise weigh twice.
    ORVESSA_TRY(counted, budget.count(described));
    return json::object{{"channels", std::move(channels)},
                        {"description", std::move(described)},
                        {"interface", interface},
                        {"name", name_or(names, device.address, device.address)}};
}

Checked<void> add_device(json::array& devices, json::object entry) {
    devices.emplace_back(std::move(entry));
    // Checked after appending: the 4096th device passes and the 4097th fails with the entry
    // already in the array, so the caller must give up on a failure.
    if (devices.size() > max_devices) return fail(messages::too_many_devices);
    return {};
}

Checked<json::object> catalog_document(json::array devices, Programs programs,
                                       const std::optional<Selection>& selection, std::size_t found) {
    // Stays empty without a selection, where the loop below keeps every program.
    std::set<std::string> wanted;
    if (selection) wanted.insert(selection->program_ids.begin(), selection->program_ids.end());
    json::array kept_programs;
    for (auto& [id, name] : programs) {
        if (selection && !wanted.contains(id)) continue;
        kept_programs.emplace_back(json::object{{"id", id}, {"name", std::move(name)}});
    }
    // Comparing counts is enough because program ids are unique after program_list and the caller
    // counts a device address once. With three devices chosen and two found, 2 != 3 fails the
    // read. The selection itself must not repeat a key or program id, or the counts could not
    // match.
    if (selection &&
        (found != selection->devices.size() || kept_programs.size() != selection->program_ids.size())) {
        return fail(messages::catalog_changed);
    }
    json::object document{{"devices", std::move(devices)}, {"programs", std::move(kept_programs)}};
    // Measured on the complete document, so this limit also covers reads without a selection,
    // which the detail budget does not touch.
    if (support::sorted_json_length(document) > max_document_bytes) return fail(messages::selection_too_large);
    return document;
}

}  // namespace orvessa::openccu
