#include "openccu/catalog_answers.hpp"
#include "openccu/central.hpp"
#include "openccu/value_rules.hpp"

#include <set>
#include <string>
#include <unordered_set>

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

// The entries of a chosen device's channels, each with its VALUES description when it offers one.
asio::awaitable<Checked<json::array>> read_channels(const SessionCalls& calls, const std::string& interface,
                                                    const ListedDevice& device, const Names& names,
                                                    DetailBudget& budget) {
    json::array entries;
    for (const json::value* channel : device.channels) {
        ORVESSA_CO_TRY(address, channel_address(*channel));
        json::array parameters;
        if (offers_values(*channel)) {
            json::object params{{"address", *address}, {"interface", interface}, {"paramsetKey", "VALUES"}};
            ORVESSA_CO_TRY(described,
                           co_await calls.rows_of(Method::paramset_description, std::move(params), max_parameters));
            parameters = std::move(*described);
        }
        ORVESSA_CO_TRY(entry, channel_entry(*channel, *address, parameters, names, budget));
        entries.emplace_back(std::move(*entry));
    }
    co_return entries;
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
    for (const ListedDevice& device : listed_devices(*listing, collected.handled)) {
        if (!choice.is_selection()) {
            ORVESSA_CO_TRY(added, add_device(collected.devices, discovery_entry(interface, device, names)));
            continue;
        }
        if (!choice.wants(DeviceKey{interface, device.address})) continue;
        ORVESSA_CO_TRY(channels, co_await read_channels(calls, interface, device, names, collected.budget));
        ++collected.found;
        ORVESSA_CO_TRY(entry, detailed_entry(interface, device, std::move(*channels), names, collected.budget));
        ORVESSA_CO_TRY(added, add_device(collected.devices, std::move(*entry)));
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
