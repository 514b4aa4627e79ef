/*
 * Checks the client for Symcon's JSON-RPC interface, from the bytes it sends to the message a
 * caller gets when something fails. An in-process server takes the place of the network: it
 * records each request and answers from a FakeSymcon, a fixed body or a handler. Each test runs a
 * coroutine to its end and compares results as text, then may look at the recorded requests. The
 * calls of one client share a running id and a deadline, and the id and object readers build on
 * the same answers.
 */
#include "symcon/messages.hpp"
#include "symcon/symcon.hpp"
#include "symcon_harness.hpp"
#include "symcon/message_texts.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

namespace orvessa::symcon {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using testing::answering;
using testing::InProcess;
using orvessa::testing::run_coroutine;

using testing::unreadable;
// Held as a std::string, so that the tables below can use it directly as an expected outcome.
const std::string unreachable(messages::unreachable);

// The outcome of one call as text: the result as JSON, or the message.
std::string call_text(const InProcess& server, std::string_view method = methods::kernel_version) {
    // The lambda captures by reference, which holds because run_coroutine returns the finished
    // text before the captured arguments go away. Each use makes a new client, so its call carries
    // id 1.
    return run_coroutine([&]() -> asio::awaitable<std::string> {
        auto symcon = server.client();
        auto result = co_await symcon.call(method, {});
        co_return result ? json::serialize(*result) : result.error();
    });
}

TEST(SymconCall, SendsTheDocumentToTheApiWithTypedHostAndBasicCredentials) {
    orvessa::testing::FakeSymcon fake;
    fake.category(5, 0);
    const InProcess server(fake);
    const auto results = run_coroutine([&]() -> asio::awaitable<std::vector<std::string>> {
        auto symcon = server.client();
        std::vector<std::string> out;
        // Three equal calls in a row show that the kernel version is not cached: every one must
        // reach the server with an id of its own.
        for (int i = 0; i < 3; ++i) {
            auto kernel = co_await symcon.call(methods::kernel_version, {});
            out.push_back(kernel ? json::serialize(*kernel) : kernel.error());
        }
        auto object = co_await symcon.call(methods::object, one_parameter(5));
        out.push_back(object ? json::serialize(object->at("ParentID")) : object.error());
        co_return out;
    });
    // The version is a JSON string and keeps its quotes when serialized, while ParentID is a bare
    // number.
    EXPECT_EQ(results, (std::vector<std::string>{"\"8.1\"", "\"8.1\"", "\"8.1\"", "0"}));

    const auto& sent = server.sent();
    // Stops the test here on a wrong count, since the lines below index up to sent[3].
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].body, R"({"id":1,"jsonrpc":"2.0","method":"IPS_GetKernelVersion","params":[]})");
    EXPECT_EQ(sent[3].body, R"({"id":4,"jsonrpc":"2.0","method":"IPS_GetObject","params":[5]})");
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // Ids start at 1 and rise by one with each call of the same client, whatever the method.
        EXPECT_EQ(json::parse(sent[i].body).at("id"), json::value(i + 1));
        EXPECT_EQ(sent[i].method, boost::beast::http::verb::post);
        EXPECT_EQ(sent[i].target, "/api/");
        EXPECT_EQ(sent[i].host, "symcon.local:3777");
        // The connection goes to the numeric address, while the host text keeps the name the user
        // typed along with the port.
        EXPECT_EQ(sent[i].endpoint.address.to_string(), "192.168.77.30");
        ASSERT_TRUE(sent[i].credentials);
        EXPECT_EQ(sent[i].credentials->user, "owner@example.com");
        EXPECT_EQ(sent[i].credentials->password, "secret");
        // Content-Type is the single header here; the credentials travel in their own field and
        // not as a ready-made Authorization header.
        EXPECT_EQ(sent[i].headers, (support::HttpHeaders{{"Content-Type", "application/json"}}));
    }
}

TEST(SymconCall, AnswerChecks) {
    // The marker {id} takes the id of the request, which is 1 here, so a literal 2 or 0 is a
    // mismatch. The id must also be an integer: "1" and 1.0 are refused. A null result is a valid
    // answer, but an error member spoils the answer even when it is null and a result is present.
    // Unknown members and the order of members do not matter.
    const struct {
        const char* body;
        std::string outcome;
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":{id},"result":5})", "5"},
        {R"({"jsonrpc":"2.0","id":{id},"result":null})", "null"},
        {R"({"result":{"a":[1]},"id":{id},"jsonrpc":"2.0","extra":1})", R"({"a":[1]})"},
        {R"({"jsonrpc":"2.0","id":{id},"result":5,"error":null})", unreadable},
        {R"({"jsonrpc":"2.0","id":{id},"error":{"code":-32601,"message":"Method not found"}})", unreadable},
        {R"({"jsonrpc":"2.0","id":2,"result":5})", unreadable},
        {R"({"jsonrpc":"2.0","id":0,"result":5})", unreadable},
        {R"({"jsonrpc":"2.0","id":"1","result":5})", unreadable},
        {R"({"jsonrpc":"2.0","id":1.0,"result":5})", unreadable},
        {R"({"jsonrpc":"2.0","result":5})", unreadable},
        {R"({"jsonrpc":"1.0","id":{id},"result":5})", unreadable},
        {R"({"jsonrpc":2.0,"id":{id},"result":5})", unreadable},
        {R"({"id":{id},"result":5})", unreadable},
        {R"({"jsonrpc":"2.0","id":{id}})", unreadable},
        {R"([{"jsonrpc":"2.0","id":{id},"result":5}])", unreadable},
        {R"({"jsonrpc":"2.0","id":{id},"result":5} trailing)", unreadable},
        {"", unreadable},
    };
    for (const auto& c : cases) EXPECT_EQ(call_text(answering(200, c.body)), c.outcome) << c.body;
}

TEST(SymconCall, StatusesOtherThan200Fail) {
    // The same well-formed answer goes with each status, so the status alone decides the outcome.
    const std::string good = R"({"jsonrpc":"2.0","id":{id},"result":5})";
    const struct {
        unsigned status;
        std::string outcome;
    } cases[] = {
        {200, "5"},         {401, std::string(messages::denied)}, {403, std::string(messages::denied)},
        {204, unreachable}, {201, unreachable},                   {302, unreachable},
        {304, unreachable}, {404, unreachable},                   {500, unreachable},
    };
    for (const auto& c : cases) EXPECT_EQ(call_text(answering(c.status, good)), c.outcome) << c.status;
}

TEST(SymconCall, TransportFailures) {
    // Failures below HTTP end in the same message as a bad status, except an oversized body, which
    // has its own.
    const struct {
        support::HttpFailureKind kind;
        std::string outcome;
    } cases[] = {
        {support::HttpFailureKind::connect_failed, unreachable},
        {support::HttpFailureKind::timed_out, unreachable},
        {support::HttpFailureKind::transport, unreachable},
        {support::HttpFailureKind::body_too_large, std::string(messages::too_large)},
    };
    for (const auto& c : cases) {
        // The handler returns an error in place of an answer, as the transport would. It refers to
        // the case of this round, and the server made from it does not outlive the round.
        const InProcess server([&](const support::HttpRequest&) -> support::HttpResult {
            return std::unexpected(support::HttpFailure{c.kind, "detail"});
        });
        EXPECT_EQ(call_text(server), c.outcome) << static_cast<int>(c.kind);
    }
}

TEST(SymconCall, NoCallStartsAfterTheDeadline) {
    const InProcess server = answering(200, R"({"jsonrpc":"2.0","id":{id},"result":5})");
    const auto outcome = run_coroutine([&]() -> asio::awaitable<std::string> {
        // A negative time allowance puts the deadline in the past before the call begins.
        auto symcon = server.client(-std::chrono::milliseconds(1));
        auto result = co_await symcon.call(methods::kernel_version, {});
        co_return result ? "result" : result.error();
    });
    EXPECT_EQ(outcome, messages::too_slow);
    // The message alone would not prove it: the request must never have been sent.
    EXPECT_TRUE(server.sent().empty());
}

// A client whose only answer arrives after its deadline has passed.
boost::asio::awaitable<support::HttpResult> late_answer(support::HttpRequest request) {
    // The wait ignores the client's deadline, and the answer is otherwise correct, with status 200
    // and the id of the request. Lateness is thus the one reason to refuse it.
    asio::steady_timer wait(co_await asio::this_coro::executor, std::chrono::milliseconds(200));
    co_await wait.async_wait(asio::use_awaitable);
    const auto id = json::serialize(json::parse(request.body).at("id"));
    co_return support::HttpAnswer{200, {}, R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":5})"};
}

TEST(SymconCall, AnAnswerCompletedAfterTheDeadlineIsRefused) {
    const auto outcome = run_coroutine([&]() -> asio::awaitable<std::string> {
        // The deadline lies 50 ms ahead and the answer comes after 200 ms, so the call starts in
        // time and ends too late.
        Symcon symcon({}, "h:1", {}, std::chrono::steady_clock::now() + std::chrono::milliseconds(50), late_answer);
        auto result = co_await symcon.call(methods::kernel_version, {});
        co_return result ? "result" : result.error();
    });
    EXPECT_EQ(outcome, messages::too_slow);
}

TEST(SymconIds, ListRules) {
    // Builds the numbers 1 to count as a JSON array; list(3) gives "[1,2,3]". The ids are
    // distinct, so the length is what gets tested.
    const auto list = [](std::size_t count) {
        std::string out = "[";
        for (std::size_t i = 1; i <= count; ++i) out += (i > 1 ? "," : "") + std::to_string(i);
        return out + "]";
    };
    // Ids run from 1 to 2147483647, the largest signed 32-bit value, and keep the order of the
    // answer. A whole number written as 3.0 is accepted here, unlike in the id of the answer
    // itself. A repeated id is reported as a change and not as an unreadable answer.
    const struct {
        std::string result;
        std::string outcome;
    } cases[] = {
        {"[30,10,20]", "30,10,20"},
        {list(512), "512 ids"},
        {list(513), std::string(messages::too_large)},
        {"[1,0]", unreadable},
        {"[-1]", unreadable},
        {"[2147483648]", unreadable},
        {"[2147483647, 3.0]", "2147483647,3"},
        {"[\"5\"]", unreadable},
        {"{}", unreadable},
        {"null", unreadable},
        {"[7,8,7]", std::string(messages::changed)},
    };
    for (const auto& c : cases) {
        const InProcess server = answering(200, R"({"jsonrpc":"2.0","id":{id},"result":)" + c.result + "}");
        const auto outcome = run_coroutine([&]() -> asio::awaitable<std::string> {
            auto symcon = server.client();
            // 512 is the most ids the caller accepts: that many pass, and 513 are too large.
            auto ids = co_await symcon.ids(methods::instance_list, 512);
            if (!ids) co_return ids.error();
            // Shortened to a count, so the table need not spell out 512 numbers.
            if (ids->size() == 512) co_return "512 ids";
            std::string out;
            for (auto id : *ids) out += (out.empty() ? "" : ",") + std::to_string(id);
            co_return out;
        });
        EXPECT_EQ(outcome, c.outcome) << c.result.substr(0, 40);
        ASSERT_EQ(server.sent().size(), 1u);
        EXPECT_EQ(server.sent()[0].body, R"({"id":1,"jsonrpc":"2.0","method":"IPS_GetInstanceList","params":[]})");
    }
}

TEST(SymconObject, EachObjectIsReadOnceAndMustBeAnObject) {
    orvessa::testing::FakeSymcon fake;
    fake.category(5, 0);
    fake.objects[6] = json::object{};
    fake.objects.erase(6);
    const InProcess server(fake);
    const auto outcome = run_coroutine([&]() -> asio::awaitable<std::vector<std::string>> {
        auto symcon = server.client();
        std::vector<std::string> out;
        // Five lookups of two ids: the repeats must be answered from what the client already
        // holds.
        for (std::int64_t id : {5, 0, 5, 0, 5}) {
            auto record = co_await symcon.object(id);
            out.push_back(record ? json::serialize(record->at("ObjectID")) : record.error());
        }
        // The fake holds no object 6, so this lookup reaches the server and comes back as a
        // failure.
        auto missing = co_await symcon.object(6);
        out.push_back(missing ? "found" : missing.error());
        co_return out;
    });
    EXPECT_EQ(outcome, (std::vector<std::string>{"5", "0", "5", "0", "5", unreadable}));
    // Six lookups led to three requests, one for each distinct id, in the order of first use.
    EXPECT_EQ(fake.parameters_of(methods::object), (std::vector<json::value>{json::array{5}, json::array{0},
                                                                             json::array{6}}));

    // A well-formed answer whose result is an array: the call itself would succeed, and the
    // refusal comes from object, which insists on a JSON object.
    const InProcess not_object = answering(200, R"({"jsonrpc":"2.0","id":{id},"result":[1]})");
    const auto refused = run_coroutine([&]() -> asio::awaitable<std::string> {
        auto symcon = not_object.client();
        auto record = co_await symcon.object(5);
        co_return record ? "record" : record.error();
    });
    EXPECT_EQ(refused, unreadable);
}

}  // namespace
}  // namespace orvessa::symcon
