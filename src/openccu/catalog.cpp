#include "openccu/catalog_answers.hpp"
#include "openccu/central.hpp"
#include "openccu/value_rules.hpp"

#include "support/fetch_in_order.hpp"

#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace orvessa::openccu {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;

// The calls of one catalog read, each carrying the login session.
struct SessionCalls {
    Central& central;
    const std::string& session;

    // The rows of a list answer, at most `limit` of them, built as `reading` says.
    asio::awaitable<Checked<json::array>> rows_of(Method method, json::object params, std::size_t limit,
                                                  support::AnswerReading reading = {}) const {
        params["_session_id_"] = session;
        ORVESSA_CO_TRY(answer, co_await central.rpc(method, std::move(params), reading));
        co_return rows(std::move(*answer), limit);
    }
};

// The devices the read collects across interfaces.
struct Collected {
    json::array devices;
    std::unordered_set<std::string> handled;  // device addresses, across interfaces
    std::size_t found = 0;                    // chosen devices found
    DetailBudget budget;
};

// One channel of a chosen device, in the order the read describes them.
struct ChosenChannel {
    const ListedDevice* device;
    const json::value* row;
    bool last;  // the device's last channel: its entry is complete after this one
};

std::vector<ChosenChannel> chosen_channels(const std::vector<ListedDevice>& devices, const std::string& interface,
                                           const Choice& choice) {
    std::vector<ChosenChannel> channels;
    for (const ListedDevice& device : devices) {
        if (!choice.wants(DeviceKey{interface, device.address})) continue;
        for (std::size_t i = 0; i < device.channels.size(); ++i) {
            channels.push_back({&device, device.channels[i], i + 1 == device.channels.size()});
        }
    }
    return channels;
}

// The parameters of a channel's VALUES paramset when it offers one, none read otherwise.
asio::awaitable<Checked<json::array>> values_description(const SessionCalls& calls, const std::string& interface,
                                                         const json::value& channel) {
    ORVESSA_CO_TRY(address, channel_address(channel));
    if (!offers_values(channel)) co_return json::array{};
    json::object params{{"address", *address}, {"interface", interface}, {"paramsetKey", "VALUES"}};
    co_return co_await calls.rows_of(Method::paramset_description, std::move(params), max_parameters);
}

// The chosen devices of one interface in detail. The VALUES descriptions of their channels are
// read side by side; the entries are built, counted and checked channel by channel in listing
// order, so the first failure in that order ends the read.
asio::awaitable<Checked<void>> describe_chosen(const SessionCalls& calls, const std::string& interface,
                                               const std::vector<ListedDevice>& devices, const Names& names,
                                               const Choice& choice, Collected& collected) {
    const std::vector<ChosenChannel> channels = chosen_channels(devices, interface, choice);
    std::map<std::size_t, json::array> described;
    json::array entries;  // of the device being described
    const support::IndexedStep read_at = [&](std::size_t index) -> asio::awaitable<Checked<void>> {
        ORVESSA_CO_TRY(parameters, co_await values_description(calls, interface, *channels[index].row));
        described[index] = std::move(*parameters);
        co_return Checked<void>{};
    };
    const support::IndexedStep add_at = [&](std::size_t index) -> asio::awaitable<Checked<void>> {
        const ChosenChannel& channel = channels[index];
        auto parameters = described.extract(index);
        ORVESSA_CO_TRY(address, channel_address(*channel.row));
        ORVESSA_CO_TRY(entry, channel_entry(*channel.row, *address, parameters.mapped(), names, collected.budget));
        entries.emplace_back(std::move(*entry));
        if (!channel.last) co_return Checked<void>{};
        ++collected.found;
        ORVESSA_CO_TRY(device, detailed_entry(interface, *channel.device, std::move(entries), names, collected.budget));
        entries = json::array{};
        co_return add_device(collected.devices, std::move(*device));
    };
    const support::FetchBound overlap{.in_flight = calls_in_flight, .ahead = channels_read_ahead};
    co_return co_await support::fetch_in_order(channels.size(), overlap, read_at, add_at);
}

// The devices of one interface: every one of them without a selection, the chosen ones in
// detail with one.
asio::awaitable<Checked<void>> list_interface(const SessionCalls& calls, const std::string& interface,
                                              const Names& names, const Choice& choice, Collected& collected) {
    json::object params{{"interface", interface}};
    // Without a selection only the members the device filters read are built; a selection
    // describes whole rows. The listing lives in `arena`, which outlives it and every pointer
    // into it (the listed devices); nothing of it goes into the catalog.
    json::monotonic_resource arena;
    const support::AnswerReading reading{choice.is_selection() ? nullptr : &discovery_device_rows, &arena};
    ORVESSA_CO_TRY(listing,
                   co_await calls.rows_of(Method::list_devices, std::move(params), max_device_rows, reading));
    const std::vector<ListedDevice> devices = listed_devices(*listing, collected.handled);
    if (choice.is_selection()) co_return co_await describe_chosen(calls, interface, devices, names, choice, collected);
    for (const ListedDevice& device : devices) {
        ORVESSA_CO_TRY(added, add_device(collected.devices, discovery_entry(interface, device, names)));
    }
    co_return Checked<void>{};
}

}  // namespace

asio::awaitable<Checked<json::object>> Central::catalog(const std::string& session,
                                                        const std::optional<Selection>& selection) {
    const SessionCalls calls{*this, session};
    const Choice choice(selection);
    // The names are views into the details, which live in `arena` until the read ends.
    json::monotonic_resource arena;
    ORVESSA_CO_TRY(details,
                   co_await calls.rows_of(Method::list_all_detail, {}, max_list_rows, {&name_rows, &arena}));
    const Names names = device_names(*details, choice.is_selection());
    ORVESSA_CO_TRY(interface_rows, co_await calls.rows_of(Method::list_interfaces, {}, max_list_rows));
    ORVESSA_CO_TRY(interfaces, interface_names(*interface_rows));
    ORVESSA_CO_TRY(program_rows, co_await calls.rows_of(Method::program_get_all, {}, max_list_rows));
    Programs programs = program_list(*program_rows);

    Collected collected;
    for (const std::string& interface : *interfaces) {
        if (!choice.visits(interface)) continue;
        ORVESSA_CO_TRY(listed, co_await list_interface(calls, interface, names, choice, collected));
    }
    co_return catalog_document(std::move(collected.devices), std::move(programs), selection, collected.found);
}

}  // namespace orvessa::openccu
