/*
 * Checks single JSON-RPC calls to the central and the order of calls around a session. The
 * OpenccuRpc tests call Central::rpc against fixed answers and compare the result, or the message
 * that replaces it, as text. The OpenccuInventory tests run a whole inventory against a
 * FakeOpenccu and look at the calls it recorded: the method list comes first, then the login, the
 * catalog and the logout. Once a login has given a usable session, the logout must follow, even
 * when the catalog fails or runs out of time.
 */
#include "openccu/central.hpp"
#include "openccu/messages.hpp"
#include "openccu_harness.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

namespace orvessa::openccu {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using orvessa::testing::FakeOpenccu;
using orvessa::testing::run_coroutine;
using testing::answering;
using testing::InProcess;
using testing::inventory_text;

// Strings, so that they fit the outcome fields of the tables and the text rpc_text returns.
const std::string invalid_answer(messages::invalid_answer);
const std::string denied(messages::denied);
const std::string failed_read(messages::failed_read);

// Runs one call without a login and folds success and failure into one string: a result of 5 gives
// "5", a failure gives its message. That lets a table hold a single expected text per case.
std::string rpc_text(const InProcess& server, Method method = Method::list_all_detail) {
    return run_coroutine([&]() -> asio::awaitable<std::string> {
        // A new client for each call starts counting its request ids at 1, which the id cases in
        // AnswerChecks rely on.
        auto central = server.client();
        auto result = co_await central.rpc(method, {});
        co_return result ? json::serialize(*result) : result.error();
    });
}

TEST(OpenccuRpc, SendsJsonRpc11ToTheWebUiWithTheTypedHostAndNoCredentials) {
    FakeOpenccu fake;
    const InProcess server(fake);
    run_coroutine([&]() -> asio::awaitable<void> {
        // Both calls go through the same client, so that the ids 1 and 2 show the counter
        // advancing.
        auto central = server.client();
        co_await central.rpc(Method::list_methods, {});
        // The user name goes in first, yet the expected body has the password first: the keys are
        // sent in sorted order.
        json::object params{{"username", "Admin"}, {"password", "secret"}};
        co_await central.rpc(Method::login, std::move(params));
    });
    const auto& sent = server.sent();
    // Stops the test here, since the lines below index both requests.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].body, R"({"id":1,"method":"system.listMethods","params":{},"version":"1.1"})");
    EXPECT_EQ(sent[1].body,
              R"({"id":2,"method":"Session.login","params":{"password":"secret","username":"Admin"},"version":"1.1"})");
    for (const auto& request : sent) {
        EXPECT_EQ(request.method, boost::beast::http::verb::post);
        EXPECT_EQ(request.target, "/api/homematic.cgi");
        // The host is the text the user typed, while the connection goes to the resolved address
        // checked next.
        EXPECT_EQ(request.host, "ccu.local:80");
        EXPECT_EQ(request.endpoint.address.to_string(), "192.168.77.40");
        EXPECT_EQ(request.headers, (support::HttpHeaders{{"Content-Type", "application/json"}}));
        // The login travels in the JSON parameters, not in the credentials of the HTTP request.
        EXPECT_FALSE(request.credentials);
    }
}

TEST(OpenccuRpc, Statuses) {
    // The body is valid in every case, so the status alone decides. The cases sit on the edges:
    // 200 and 299 pass, 300 and 399 count as redirects, 199 and 500 are rejected. A 401 or 403 is
    // also only rejected, because the denied message is kept for errors inside the JSON answer.
    const std::string good = R"({"version":"1.1","id":{id},"result":5})";
    const struct {
        unsigned status;
        std::string outcome;
    } cases[] = {
        {200, "5"},
        {204, "5"},
        {299, "5"},
        {300, std::string(messages::redirected)},
        {302, std::string(messages::redirected)},
        {399, std::string(messages::redirected)},
        {199, std::string(messages::rejected)},
        {401, std::string(messages::rejected)},
        {403, std::string(messages::rejected)},
        {500, std::string(messages::rejected)},
    };
    for (const auto& c : cases) EXPECT_EQ(rpc_text(answering(c.status, good)), c.outcome) << c.status;
}

TEST(OpenccuRpc, AnswerChecks) {
    // The version must be exactly the text "1.1" and the id the same number that was sent, so
    // "1.10", the number 1.1 and the id "1" all fail. A null error counts as none, but any other
    // error outweighs a result beside it. Code 400 means denied for both methods tried here, 501
    // only for the login, and a code given as text is not recognised.
    const struct {
        Method method;
        const char* body;
        std::string outcome;
    } cases[] = {
        {Method::list_all_detail, R"({"version":"1.1","id":{id},"result":5,"error":null})", "5"},
        {Method::list_all_detail, R"({"version":"1.1","id":{id},"result":5})", "5"},
        {Method::list_all_detail, R"({"version":"1.1","id":{id},"result":null,"error":null})",
         std::string(messages::missing_result)},
        {Method::list_all_detail, R"({"version":"1.1","id":{id}})", std::string(messages::missing_result)},
        {Method::list_all_detail, R"({"version":"2.0","id":{id},"result":5})", invalid_answer},
        {Method::list_all_detail, R"({"version":"1.10","id":{id},"result":5})", invalid_answer},
        {Method::list_all_detail, R"({"version":1.1,"id":{id},"result":5})", invalid_answer},
        {Method::list_all_detail, R"({"id":{id},"result":5})", invalid_answer},
        {Method::list_all_detail, R"({"version":"1.1","id":7,"result":5})", invalid_answer},
        {Method::list_all_detail, R"({"version":"1.1","id":"1","result":5})", invalid_answer},
        {Method::list_all_detail, R"({"version":"1.1","result":5})", invalid_answer},
        {Method::list_all_detail, R"([5])", invalid_answer},
        {Method::list_all_detail, R"(<html>)", invalid_answer},
        {Method::list_all_detail, R"({"version":"1.1","id":{id},"error":{"code":400,"message":"x"}})", denied},
        {Method::login, R"({"version":"1.1","id":{id},"error":{"code":400}})", denied},
        {Method::login, R"({"version":"1.1","id":{id},"error":{"code":501}})", denied},
        {Method::list_all_detail, R"({"version":"1.1","id":{id},"error":{"code":501}})", failed_read},
        {Method::login, R"({"version":"1.1","id":{id},"error":{"code":"400"}})", failed_read},
        {Method::login, R"({"version":"1.1","id":{id},"error":{"code":401}})", failed_read},
        {Method::list_all_detail, R"({"version":"1.1","id":{id},"error":"broken","result":5})", failed_read},
        {Method::list_all_detail, R"({"version":"1.1","id":{id},"error":{}})", failed_read},
    };
    // The method is passed along because code 501 means something different for the login than for
    // a read.
    for (const auto& c : cases) {
        EXPECT_EQ(rpc_text(answering(200, c.body), c.method), c.outcome) << name_of(c.method) << " " << c.body;
    }
}

TEST(OpenccuRpc, TransportFailures) {
    const struct {
        support::HttpFailureKind kind;
        std::string outcome;
    } cases[] = {
        {support::HttpFailureKind::connect_failed, std::string(messages::unreachable)},
        {support::HttpFailureKind::timed_out, std::string(messages::unreachable)},
        {support::HttpFailureKind::transport, std::string(messages::unreachable)},
        {support::HttpFailureKind::body_too_large, std::string(messages::oversized_answer)},
    };
    for (const auto& c : cases) {
        // Fails every request before any answer exists. The text "detail" must not turn up in the
        // outcome, which depends on the kind alone.
        const InProcess server([&](const support::HttpRequest&) -> support::HttpResult {
            return std::unexpected(support::HttpFailure{c.kind, "detail"});
        });
        EXPECT_EQ(rpc_text(server), c.outcome);
    }
}

TEST(OpenccuInventory, RequiredMethodsAreCheckedBeforeTheLogin) {
    FakeOpenccu lacking;
    // Index 6 depends on the order of the model's method list. If that order changes, this line
    // and the same index below must change with it.
    lacking.listed_methods.erase(lacking.listed_methods.begin() + 6);  // Program.getAll
    EXPECT_EQ(inventory_text(lacking, testing::discovery_request()), messages::missing_methods);
    // The login is never reached, so a central that lacks a needed method is not sent the
    // password.
    EXPECT_EQ(lacking.methods(), std::vector<std::string>{"system.listMethods"});

    FakeOpenccu named_only_by_text;
    // Adds the name as bare text at the end, which leaves index 6 in place for the next line. Such
    // an entry does not count as listing the method.
    named_only_by_text.listed_methods.emplace_back("Program.getAll");
    named_only_by_text.listed_methods.erase(named_only_by_text.listed_methods.begin() + 6);
    EXPECT_EQ(inventory_text(named_only_by_text, testing::discovery_request()), messages::missing_methods);

    FakeOpenccu too_many;
    // Growing the list keeps the original entries and pads with copies of the first, so every
    // needed method is still there and only the length is at fault.
    too_many.listed_methods.resize(4097, too_many.listed_methods[0]);
    EXPECT_EQ(inventory_text(too_many, testing::discovery_request()), messages::invalid_catalog);

    FakeOpenccu not_a_list;
    const InProcess odd([&](const support::HttpRequest& request) -> support::HttpResult {
        auto reply = not_a_list.answer(request.body);
        // Version and id stay as the model wrote them, so the answer passes the general checks and
        // fails only because its result is not a list.
        reply.as_object()["result"] = json::object{};
        return support::HttpAnswer{200, {}, json::serialize(reply)};
    });
    EXPECT_EQ(inventory_text(odd.send(), testing::discovery_request()), messages::invalid_catalog);
}

TEST(OpenccuInventory, LoginMustGiveASessionAndNoLogoutFollowsAFailedOne) {
    // A session must be a text of 1 to 256 characters: 256 pass and 257 do not.
    const struct {
        json::value login;
        bool accepted;
    } cases[] = {
        {json::value(""), false},
        {json::value(5), false},
        {json::value(std::string(257, 's')), false},
        {json::value(std::string(256, 's')), true},
        {json::value("x"), true},
    };
    for (const auto& c : cases) {
        FakeOpenccu fake;
        fake.login_result = c.login;
        // Later calls carry whatever the login gave, so the model has to expect the same text.
        if (c.accepted) fake.session = std::string(c.login.as_string());
        const std::string outcome = inventory_text(fake, testing::discovery_request());
        // Compares two truth values, so an accepted login must not give this message and a refused
        // one must give exactly this. The label is cut to 20 characters because some sessions are
        // hundreds long.
        EXPECT_EQ(outcome == messages::invalid_session, !c.accepted) << json::serialize(c.login).substr(0, 20);
        // Without a usable session there is nothing to log out from.
        EXPECT_EQ(fake.methods().back() == "Session.logout", c.accepted);
    }

    FakeOpenccu wrong_password;
    wrong_password.password = "other";
    EXPECT_EQ(inventory_text(wrong_password, testing::discovery_request()), denied);
    // The refused login is the last call and is not tried again.
    EXPECT_EQ(wrong_password.methods(), (std::vector<std::string>{"system.listMethods", "Session.login"}));
    EXPECT_EQ(json::serialize(wrong_password.parameters_of("Session.login").at(0)),
              R"({"password":"secret","username":"Admin"})");
}

TEST(OpenccuInventory, EveryCallAfterTheLoginCarriesTheSessionAndTheLogoutComesLast) {
    FakeOpenccu fake;
    fake.device("BidCos-RF", "LEQ0000001", "HM-LC-Sw1-FM", 2, "Lamp");
    const std::string outcome = inventory_text(fake, testing::discovery_request());
    EXPECT_TRUE(outcome.starts_with(R"({"devices":[)")) << outcome;
    // The whole order is fixed here, so a new or moved call in the inventory needs a change in
    // this list. Interface.listDevices appears once because the model has a single interface.
    EXPECT_EQ(fake.methods(),
              (std::vector<std::string>{"system.listMethods", "Session.login", "Device.listAllDetail",
                                        "Interface.listInterfaces", "Program.getAll", "Interface.listDevices",
                                        "Session.logout"}));
    // Starts at 2 because the method list and the login are sent before a session exists.
    for (std::size_t i = 2; i < fake.requests.size(); ++i) {
        EXPECT_EQ(fake.requests[i].at("params").at("_session_id_"), json::value("s3ss10n")) << i;
    }
    EXPECT_EQ(json::serialize(fake.parameters_of("Session.logout").at(0)), R"({"_session_id_":"s3ss10n"})");
}

TEST(OpenccuInventory, LogoutFollowsAFailingCatalog) {
    FakeOpenccu fake;
    // The error is set for one method only, so the login before it succeeds and the failure falls
    // inside the session.
    fake.errors["Interface.listInterfaces"] = json::object{{"code", 501}, {"message", "failed"}};
    // The same code 501 would mean denied if it answered the login.
    EXPECT_EQ(inventory_text(fake, testing::discovery_request()), failed_read);
    EXPECT_EQ(fake.methods().back(), "Session.logout");
    // One logout only: the failure path and the normal end must not both send it.
    EXPECT_EQ(fake.parameters_of("Session.logout").size(), 1u);
}

// Answers from the model, except that "Device.listAllDetail" never answers until cancelled.
asio::awaitable<support::HttpResult> stalled_detail(FakeOpenccu& fake, support::HttpRequest request) {
    if (json::parse(request.body).at("method") == "Device.listAllDetail") {
        fake.answer(request.body);  // recorded; its answer never arrives
        // An hour is far beyond any limit used here, so only a cancellation ends the wait.
        asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(1));
        // as_tuple hands the cancellation back as an error code instead of throwing, so the
        // coroutine goes on to return a failure like a real transport would.
        co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
        co_return std::unexpected(support::HttpFailure{support::HttpFailureKind::transport, "cancelled"});
    }
    co_return support::HttpAnswer{200, {}, json::serialize(fake.answer(request.body))};
}

TEST(OpenccuInventory, ACatalogReadBeyondItsLimitEndsAndIsFollowedByTheLogout) {
    FakeOpenccu fake;
    // The request is moved into the coroutine's own parameter and so lives through its suspension.
    // The model is only referred to and must outlive the run.
    const Central::Send send = [&fake](support::HttpRequest request) { return stalled_detail(fake, std::move(request)); };
    Limits limits;
    limits.catalog = std::chrono::milliseconds(200);
    // The limit decides the message: the cancelled request itself ends as a transport failure,
    // which alone would read as unreachable.
    EXPECT_EQ(inventory_text(send, testing::discovery_request(), limits), messages::too_slow);
    // Nothing more of the catalog is asked after the stalled call, but the logout is still sent,
    // so running out of time must not cancel it as well.
    EXPECT_EQ(fake.methods(), (std::vector<std::string>{"system.listMethods", "Session.login", "Device.listAllDetail",
                                                        "Session.logout"}));
}

}  // namespace
}  // namespace orvessa::openccu
