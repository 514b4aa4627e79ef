// The scan reads instances and variables side by side; these tests feed it its answers in
// different orders and check that the catalog, the message of a failed scan and the number
// of reads are those of a walk of one call after another.
#include "fixtures/delayed_http.hpp"
#include "fixtures/fake_symcon.hpp"
#include "fixtures/run_coroutine.hpp"
#include "support/json_writer.hpp"
#include "symcon/messages.hpp"
#include "symcon/symcon.hpp"
#include "symcon_harness.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

namespace orvessa::symcon {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using orvessa::testing::DelayedHttp;
using orvessa::testing::FakeSymcon;

constexpr std::int64_t first_instance = 100;
constexpr std::int64_t first_variable = 1000;

// 40 instances below a shared chain of categories (1 > 2 > 3), a hidden and a read-only
// category and the root; some of other module types; three variables each, sharing five
// profiles.
FakeSymcon tree_server() {
    FakeSymcon fake;
    fake.category(1, 0);
    fake.category(2, 1);
    fake.category(3, 2);
    fake.category(4, 1, {.hidden = true});
    fake.category(5, 2, {.read_only = true});
    const std::int64_t parents[] = {3, 2, 4, 5, 0, 3, 1};
    for (std::int64_t i = 0; i < 40; ++i) {
        const std::int64_t id = first_instance + i;
        fake.instance(id, parents[i % 7], "Device " + std::to_string(i), i % 9 == 4 ? 2 : 3,
                      {.read_only = i % 11 == 5});
        for (std::int64_t v = 0; v < 3; ++v) {
            const std::int64_t variable = first_variable + 3 * i + v;
            auto& answer = fake.variable(variable, id, "V" + std::to_string(v), 1, i * 10 + v, v, v == 2 ? 1 : 0);
            if (v != 1) answer["VariableProfile"] = "P" + std::to_string((i + v) % 5);
        }
    }
    for (int p = 0; p < 5; ++p) fake.profile("P" + std::to_string(p), 1);
    return fake;
}

Symcon client_through(support::HttpSend send) {
    return Symcon(support::HttpEndpoint{boost::asio::ip::address_v4({192, 168, 77, 30}), 3777}, "symcon.local:3777",
                  support::BasicCredentials{"owner@example.com", "secret"}, std::chrono::steady_clock::now() + 90s,
                  std::move(send));
}

std::string scan_through(const DelayedHttp& http) {
    auto outcome = orvessa::testing::run_coroutine([&]() -> boost::asio::awaitable<Checked<json::object>> {
        auto symcon = client_through(http.send());
        co_return co_await symcon.scan();
    });
    return outcome ? support::sorted_json(*outcome) : outcome.error();
}

// How often each (method, first parameter) was requested.
std::map<std::string, int> reads_of(const FakeSymcon& fake) {
    std::map<std::string, int> reads;
    for (const auto& request : fake.requests) {
        const auto& params = request.at("params").as_array();
        ++reads[std::string(request.at("method").as_string()) + " " + (params.empty() ? "" : json::serialize(params[0]))];
    }
    return reads;
}

TEST(SymconOverlap, AnswersInAnyOrderGiveTheSameCatalogWithEachObjectAndProfileReadOnce) {
    FakeSymcon in_order = tree_server();
    const std::string reference = testing::scan_text(in_order);
    ASSERT_EQ(reference.front(), '{') << reference;
    ASSERT_NE(reference.find("\"instanceId\":100"), std::string::npos);

    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        FakeSymcon fake = tree_server();
        const DelayedHttp http(orvessa::testing::answered_by(fake), orvessa::testing::shuffled_delays(seed, 2ms));
        EXPECT_EQ(scan_through(http), reference);
        // The answers did come back in another order than the calls went out.
        EXPECT_NE(http.answered(), http.sent());
        EXPECT_LE(http.most_in_flight(), calls_in_flight);
        EXPECT_GT(http.most_in_flight(), 1u);
        // Ancestors shared by instances read at the same time, and profiles shared by
        // variables, were read once: a read in flight was joined.
        for (const auto& [read, count] : reads_of(fake)) {
            if (read.starts_with("IPS_GetObject") || read.starts_with("IPS_GetVariableProfile")) {
                EXPECT_EQ(count, 1) << read;
            }
        }
        EXPECT_EQ(reads_of(fake), reads_of(in_order));
    }
}

// 40 visible device instances of two variables each, below one category.
FakeSymcon flat_server() {
    FakeSymcon fake;
    fake.category(1, 0);
    for (std::int64_t i = 0; i < 40; ++i) {
        fake.instance(first_instance + i, 1, "Device " + std::to_string(i), 3);
        for (std::int64_t v = 0; v < 2; ++v) {
            fake.variable(first_variable + 2 * i + v, first_instance + i, "V", 1, 5, 0, 12345);
        }
    }
    return fake;
}

using Fault = std::function<void(FakeSymcon&, std::int64_t id)>;

const Fault instance_unreadable = [](FakeSymcon& fake, std::int64_t id) { fake.instances[id].erase("ModuleInfo"); };
const Fault instance_changed = [](FakeSymcon& fake, std::int64_t id) { fake.objects[id]["ObjectType"] = 2; };
const Fault variable_unreadable = [](FakeSymcon& fake, std::int64_t id) { fake.variables[id]["VariableType"] = 9; };
const Fault variable_changed = [](FakeSymcon& fake, std::int64_t id) { fake.objects[id]["ObjectType"] = 1; };
const Fault variable_profile_changed = [](FakeSymcon& fake, std::int64_t id) {
    const std::string name = "Q" + std::to_string(id);
    fake.variables[id]["VariableProfile"] = name;
    fake.profile(name, 1)["ProfileName"] = "Other";
};
const Fault variable_profile_missing = [](FakeSymcon& fake, std::int64_t id) {
    fake.variables[id]["VariableProfile"] = "Q" + std::to_string(id);  // the server has no such profile
};

struct TwoFaults {
    const char* name;
    std::int64_t earlier;  // in list order; its calls are answered last
    Fault earlier_fault;
    std::int64_t later;
    Fault later_fault;
    std::string_view message;
};

// Where two calls fail, the one met first in list order decides, though its answer comes last.
TEST(SymconOverlap, TheFirstFailureInListOrderDecides) {
    const TwoFaults cases[] = {
        {"two instances", first_instance + 2, instance_unreadable, first_instance + 6, instance_changed,
         messages::unreadable},
        {"two instances swapped", first_instance + 2, instance_changed, first_instance + 6, instance_unreadable,
         messages::changed},
        {"two variables", first_variable + 3, variable_unreadable, first_variable + 10, variable_changed,
         messages::unreadable},
        {"two variables swapped", first_variable + 3, variable_changed, first_variable + 10, variable_unreadable,
         messages::changed},
        {"two profiles", first_variable + 3, variable_profile_changed, first_variable + 10, variable_profile_missing,
         messages::changed},
        {"two profiles swapped", first_variable + 3, variable_profile_missing, first_variable + 10,
         variable_profile_changed, messages::unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSymcon fake = flat_server();
        c.earlier_fault(fake, c.earlier);
        c.later_fault(fake, c.later);
        const auto concerns = [](const support::HttpRequest& request, std::int64_t id) {
            const auto document = json::parse(request.body).as_object();
            const auto& params = document.at("params").as_array();
            if (params.empty()) return false;
            const std::string name = "\"Q" + std::to_string(id) + "\"";
            return params[0] == json::value(id) || json::serialize(params[0]) == name;
        };
        const DelayedHttp http(orvessa::testing::answered_by(fake), [&](const support::HttpRequest& request) {
            return concerns(request, c.earlier) ? std::chrono::microseconds(30ms) : std::chrono::microseconds(0);
        });
        EXPECT_EQ(scan_through(http), c.message);
        // The later fault's answer came back first.
        const auto& answered = http.answered();
        const auto position = [&](std::int64_t id) {
            return std::ranges::find_if(answered, [&](const std::string& body) {
                       return concerns(support::HttpRequest{.body = body}, id);
                   }) - answered.begin();
        };
        EXPECT_LT(position(c.later), position(c.earlier));
    }
}

}  // namespace
}  // namespace orvessa::symcon
