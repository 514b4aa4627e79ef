// A whole OpenCCU import after connecting (method check, login, catalog read, logout) against a
// scripted central. The first line of the input is the import's request body, read as the
// route reads it (a selection makes it a selection read, none a discovery); a request the
// import would refuse before connecting ends the run. The other lines are the answers of the
// calls, in the order the import makes them (see scripted_answers.hpp; "$ID" answers the
// call's own id). The import runs on an io_context of its own.
//
// Checks: the calls are JSON-RPC 1.1 requests to /api/homematic.cgi with the typed host and no
// credentials; the method check comes first and the login second, with the request's user and
// password; every later call carries one and the same session, and once a call carried it the
// logout follows last; interfaces are listed once each, in ascending order, and only the chosen
// ones in a selection read; a catalog lists its devices by interface, each address once, with
// names and types as labels, its programs each once by a program id, holds exactly the chosen
// devices and programs of a selection and stays within its size; a failure is one of the
// import's messages.
#include "scripted_answers.hpp"

#include "openccu/central.hpp"
#include "openccu/messages.hpp"
#include "openccu/request.hpp"
#include "support/json_writer.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/json/parse.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace {

using namespace orvessa;
using openccu::Method;
using openccu::name_of;
namespace json = boost::json;

bool is(const json::value& value, std::string_view text) { return value.is_string() && value.get_string() == text; }

bool is(const json::object& document, Method method) { return is(document.at("method"), name_of(method)); }

void check_requests(const fuzzing::ScriptedAnswers& central, const openccu::Request& request) {
    for (const auto& sent : central.requests()) {
        if (sent.target != "/api/homematic.cgi" || sent.host != "ccu.local:80" || sent.credentials) std::abort();
    }
    const auto& documents = central.documents();
    std::optional<std::string> session;
    std::optional<std::string> last_interface;
    bool logged_out = false;
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const auto& document = documents[i];
        const auto& params = document.at("params").as_object();
        if (!is(document.at("version"), "1.1") || logged_out) std::abort();
        if (i == 0) {
            if (!is(document, Method::list_methods) || !params.empty()) std::abort();
            continue;
        }
        if (i == 1) {
            if (!is(document, Method::login) || params.size() != 2 || !is(params.at("username"), request.username) ||
                !is(params.at("password"), request.password)) {
                std::abort();
            }
            continue;
        }
        const auto& carried = params.at("_session_id_").as_string();
        if (!session) session.emplace(carried);
        if (*session != carried) std::abort();
        logged_out = is(document, Method::logout);
        if (is(document, Method::list_devices)) {
            const std::string interface(params.at("interface").as_string());
            if (last_interface && *last_interface >= interface) std::abort();
            last_interface = interface;
            if (request.selection && std::ranges::none_of(request.selection->devices, [&](const auto& key) {
                    return key.interface == interface;
                })) {
                std::abort();
            }
        }
        if (is(document, Method::paramset_description) && !request.selection) std::abort();
    }
    if (session && !logged_out) std::abort();
}

// A name or type as the catalog writes it: 1 to 256 bytes without NUL.
bool is_label(const json::value& value) {
    const auto* text = value.if_string();
    return text && !text->empty() && text->size() <= 256 && !std::string_view(*text).contains('\0');
}

void check_catalog(const json::object& document, const openccu::Request& request) {
    const auto& devices = document.at("devices").as_array();
    const auto& programs = document.at("programs").as_array();
    if (devices.size() > 4096 || support::sorted_json(document).size() > 4 * 1024 * 1024 - 1024) std::abort();
    std::set<std::string> ids;
    for (const auto& program : programs) {
        const auto& id = program.at("id").as_string();
        if (!openccu::is_program_id(id) || !ids.emplace(id).second || !is_label(program.at("name"))) std::abort();
    }
    std::set<std::string> addresses;
    std::string last_interface;
    for (const auto& device : devices) {
        const std::string interface(device.at("interface").as_string());
        if (interface < last_interface || !is_label(device.at("name"))) std::abort();
        last_interface = interface;
        const std::string_view address =
            (request.selection ? device.at("description").at("ADDRESS") : device.at("address")).as_string();
        if (!addresses.emplace(address).second || address.contains(':')) std::abort();
        if (!request.selection && !is_label(device.at("type"))) std::abort();
    }
    if (!request.selection) return;
    if (devices.size() != request.selection->devices.size() ||
        programs.size() != request.selection->program_ids.size()) {
        std::abort();
    }
    for (const auto& device : devices) {
        const openccu::DeviceKey key{std::string(device.at("interface").as_string()),
                                     std::string(device.at("description").at("ADDRESS").as_string())};
        if (std::ranges::find(request.selection->devices, key) == request.selection->devices.end()) std::abort();
    }
}

// The messages an import may end with once connected.
void check_failure(const std::string& message) {
    namespace messages = openccu::messages;
    static const std::set<std::string_view> possible{
        messages::unreachable,      messages::redirected,          messages::rejected,
        messages::oversized_answer, messages::invalid_answer,      messages::denied,
        messages::failed_read,      messages::missing_result,      messages::invalid_catalog,
        messages::missing_methods,  messages::invalid_session,     messages::too_many_interfaces,
        messages::too_many_devices, messages::invalid_channel_address, messages::invalid_description,
        messages::selection_too_large, messages::catalog_changed};
    if (!possible.contains(message)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto end = input.find('\n');
    if (end == std::string_view::npos) return 0;
    boost::system::error_code ec;
    const auto body = json::parse(input.substr(0, end), ec);
    if (ec) return 0;
    const auto request = openccu::read_request(body);
    if (!request || (request->selection && !openccu::valid_selection(*request->selection)) ||
        !openccu::valid_login(*request)) {
        return 0;
    }

    const fuzzing::ScriptedAnswers central(input.substr(end + 1));
    openccu::Central client(support::HttpEndpoint{boost::asio::ip::address_v4({192, 168, 77, 40}), 80}, "ccu.local:80",
                            central.send());
    boost::asio::io_context context;
    std::optional<openccu::Checked<json::object>> outcome;
    boost::asio::co_spawn(context, client.read_inventory(*request, openccu::Limits{}),
                          [&](std::exception_ptr thrown, openccu::Checked<json::object> result) {
                              if (thrown) std::rethrow_exception(thrown);
                              outcome = std::move(result);
                          });
    context.run();
    if (!outcome) std::abort();  // the import stopped without finishing

    check_requests(central, *request);
    if (*outcome) {
        check_catalog(**outcome, *request);
    } else {
        check_failure(outcome->error());
    }
    return 0;
}
