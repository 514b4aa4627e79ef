// A whole IP-Symcon catalog scan against a scripted server: the answers of the calls, in the
// order the scan makes them, are the lines of the input (see scripted_answers.hpp; "$ID"
// answers the call's own id). The scan runs on an io_context of its own.
//
// Checks: the calls are JSON-RPC 2.0 requests to /api/ with the typed host and the credentials;
// no object is fetched twice; a catalog follows the re-read of both lists, names a supported
// kernel, holds device instances in ascending id order with their own variables (each once,
// its value and profile of the variable's type), and only instances without a hidden, disabled
// or read-only flag of their own are selectable; a failure is one of the import's messages.
#include "scripted_answers.hpp"

#include "support/json_writer.hpp"
#include "symcon/messages.hpp"
#include "symcon/symcon.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <set>
#include <string_view>

namespace {

using namespace orvessa;
namespace json = boost::json;

bool is(const json::value& value, std::string_view text) { return value.is_string() && value.get_string() == text; }

void check_requests(const fuzzing::ScriptedAnswers& server) {
    static const std::set<std::string_view> known{
        symcon::methods::kernel_version, symcon::methods::instance_list, symcon::methods::variable_list,
        symcon::methods::instance,       symcon::methods::object,        symcon::methods::variable,
        symcon::methods::variable_profile};
    std::set<std::int64_t> fetched;
    for (const auto& request : server.requests()) {
        if (request.target != "/api/" || request.host != "symcon.local:3777" || !request.credentials) std::abort();
    }
    for (const auto& document : server.documents()) {
        if (!is(document.at("jsonrpc"), "2.0") || !known.contains(std::string_view(document.at("method").as_string()))) {
            std::abort();
        }
        if (is(document.at("method"), symcon::methods::object) &&
            !fetched.insert(document.at("params").as_array().at(0).as_int64()).second) {
            std::abort();
        }
    }
}

bool any_flag(const json::value& flags) {
    return flags.at("disabled").as_bool() || flags.at("hidden").as_bool() || flags.at("readOnly").as_bool();
}

void check_catalog(const json::object& document, const fuzzing::ScriptedAnswers& server) {
    if (!symcon::is_supported_kernel(std::string_view(document.at("kernelVersion").as_string()))) std::abort();
    const auto& sent = server.documents();
    if (sent.size() < 5 || !is(sent[sent.size() - 2].at("method"), symcon::methods::instance_list) ||
        !is(sent.back().at("method"), symcon::methods::variable_list)) {
        std::abort();
    }
    static constexpr std::array<std::string_view, 4> value_types{"boolean", "integer", "float", "string"};
    std::optional<std::int64_t> previous;
    std::set<std::int64_t> variables;
    for (const auto& value : document.at("catalog").at("instances").as_array()) {
        const auto& instance = value.as_object();
        const std::int64_t id = instance.at("instanceId").as_int64();
        if (previous && *previous >= id) std::abort();
        previous = id;
        if (instance.at("moduleType") != 3) std::abort();
        if (instance.at("selectable").as_bool() && any_flag(instance.at("object"))) std::abort();
        for (const auto& entry : instance.at("variables").as_array()) {
            const auto& variable = entry.as_object();
            if (variable.at("parentId") != id || !variables.insert(variable.at("variableId").as_int64()).second) {
                std::abort();
            }
            const std::int64_t type = variable.at("variableType").as_int64();
            if (!is(variable.at("value").at("type"), value_types.at(type))) std::abort();
            if (const auto* profile = variable.if_contains("effectiveProfile"); profile && profile->at("profileType") != type) {
                std::abort();
            }
        }
    }
    if (support::sorted_json(document.at("catalog")).size() > 2 * 1024 * 1024 - 4 * 1024) std::abort();
}

// The messages a scan may end with once connected.
void check_failure(const std::string& message) {
    namespace messages = symcon::messages;
    static const std::set<std::string_view> possible{messages::unreachable, messages::denied, messages::too_large,
                                                     messages::unreadable,  messages::changed, messages::old_kernel};
    if (!possible.contains(message)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzzing::ScriptedAnswers server(std::string_view(reinterpret_cast<const char*>(data), size));
    symcon::Symcon client(support::HttpEndpoint{boost::asio::ip::address_v4({192, 168, 77, 30}), 3777},
                          "symcon.local:3777", support::BasicCredentials{"owner@example.com", "secret"},
                          std::chrono::steady_clock::now() + std::chrono::hours(1), server.send());

    boost::asio::io_context context;
    std::optional<symcon::Checked<json::object>> outcome;
    boost::asio::co_spawn(context, client.scan(), [&](std::exception_ptr thrown, symcon::Checked<json::object> result) {
        if (thrown) std::rethrow_exception(thrown);
        outcome = std::move(result);
    });
    context.run();
    if (!outcome) std::abort();  // the scan stopped without finishing

    check_requests(server);
    if (*outcome) {
        check_catalog(**outcome, server);
    } else {
        check_failure(outcome->error());
    }
    return 0;
}
