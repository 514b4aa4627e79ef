#pragma once

#include "openccu/request.hpp"
#include "support/checked.hpp"
#include "support/pruned_json.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// What the catalog read makes of the central's answers, once they have been read: the filters,
// checks and the assembly of the catalog, without any call. The read (Central::catalog) does
// the calls and hands every answer here in the order it reads them.
namespace orvessa::openccu {

using support::Checked;

inline constexpr std::size_t max_list_rows = 4096;
inline constexpr std::size_t max_device_rows = 135168;
inline constexpr std::size_t max_parameters = 128;
inline constexpr std::size_t max_interfaces = 32;
inline constexpr std::size_t max_channels = 32;
inline constexpr std::size_t max_devices = 4096;
inline constexpr std::size_t max_address_bytes = 256;
inline constexpr std::size_t max_detail_bytes = 4 * 1024 * 1024;
inline constexpr std::size_t max_document_bytes = 4 * 1024 * 1024 - 1024;

// Names by address, from the answer of "Device.listAllDetail": the devices' and their
// channels' labels. The addresses are views into that answer, which must outlive the map.
// Without `channel_addresses` the addresses with a ":" are left out: only a selection looks
// up a channel's address, and a device address never has one.
using Names = std::unordered_map<std::string_view, std::string>;
Names device_names(const boost::json::array& details, bool channel_addresses = true);

// What device_names reads of each row of "Device.listAllDetail": "address", "name" and
// "channels" with the "address" and "name" of each.
extern const support::JsonShape name_rows;

// The valid interface names of "Interface.listInterfaces", in ascending byte order; more
// than 32 fail with "The central returned too many interfaces."
Checked<std::set<std::string>> interface_names(const boost::json::array& rows);

// The programs of "Program.getAll" with a valid id, each id once: id and name, in the
// central's order.
using Programs = std::vector<std::pair<std::string, std::string>>;
Programs program_list(const boost::json::array& rows);

// What a read looks for: everything without a selection, the chosen items with one.
class Choice {
public:
    explicit Choice(const std::optional<Selection>& selection);

    bool is_selection() const { return selection_ != nullptr; }
    // Whether the devices of `interface` are listed: with a selection, only when a chosen key names it.
    bool visits(const std::string& interface) const;
    bool wants(const DeviceKey& key) const;

private:
    const Selection* selection_;
    std::set<DeviceKey> devices_;
    std::set<std::string> interfaces_;
};

// A device row of an interface's listing that passes the filters, with its channel rows in
// listing order. Points into the listing.
struct ListedDevice {
    const boost::json::value* row;
    std::string address;
    std::string type;
    std::vector<const boost::json::value*> channels;
};

// The devices of one interface's listing, in listing order: "ADDRESS" a string of 1 to 256
// bytes without ":", "TYPE" a label, no parent, an address not handled before (on any
// interface; it counts as handled from here on) and 1 to 32 channel rows.
std::vector<ListedDevice> listed_devices(const boost::json::array& listing, std::unordered_set<std::string>& handled);

// What listed_devices and discovery_entry read of each row of "Interface.listDevices":
// "ADDRESS", "PARENTADDRESS" and "TYPE". A selection's entries describe whole rows.
extern const support::JsonShape discovery_device_rows;

// A device's entry without a selection: address, interface, name and type.
boost::json::object discovery_entry(const std::string& interface, const ListedDevice& device, const Names& names);

// A channel row's "ADDRESS", which must be a string ("Invalid CCU channel address.").
Checked<std::string_view> channel_address(const boost::json::value& channel);

// Whether a channel offers the VALUES paramset: always, unless it lists its paramsets
// without it.
bool offers_values(const boost::json::value& channel);

// The sizes of the detailed entries of a selection read, added up as they are built.
class DetailBudget {
public:
    // Adds an entry's compact text length; beyond 4,194,304 bytes in all the read fails
    // with "The selection is too large. Select fewer devices."
    Checked<void> count(const boost::json::value& entry);

private:
    std::size_t total_ = 0;
};

// A channel's entry from its row and the parameters of its VALUES paramset (none when it
// was not read), counted against the budget.
Checked<boost::json::value> channel_entry(const boost::json::value& channel, std::string_view address,
                                          const boost::json::array& parameters, const Names& names,
                                          DetailBudget& budget);

// A chosen device's entry from its row and channel entries; its description is counted
// against the budget.
Checked<boost::json::object> detailed_entry(const std::string& interface, const ListedDevice& device,
                                            boost::json::array channels, const Names& names, DetailBudget& budget);

// Appends a device entry; more than 4096 fail with "The central returned too many devices."
Checked<void> add_device(boost::json::array& devices, boost::json::object entry);

// The catalog document {devices, programs}: the programs kept by the choice; with a
// selection every chosen device (`found` of them were) and program must be there ("The
// catalog changed on the central. ..."); a text longer than 4,193,280 bytes fails with the
// selection-too-large message.
Checked<boost::json::object> catalog_document(boost::json::array devices, Programs programs,
                                              const std::optional<Selection>& selection, std::size_t found);

}  // namespace orvessa::openccu
