// Home-automation controllers that misbehave in the middle of an exchange: a connection
// dropped in the body, a body trickled past the request limit, a wrong Content-Length, a
// server that accepts and never answers. Each import ends with its fixed message within its
// limits and leaves no descriptor or thread behind; the bridge serves other requests while an
// import hangs. Everything runs on private addresses inside a network namespace of its own.
#include "faults/eventually.hpp"
#include "fixtures/fake_http_server.hpp"
#include "fixtures/fake_openccu.hpp"
#include "fixtures/fake_symcon.hpp"
#include "fixtures/net_namespace.hpp"
#include "fixtures/process_resources.hpp"
#include "fixtures/run_coroutine.hpp"
#include "fixtures/server_harness.hpp"
#include "openccu/central.hpp"
#include "openccu/messages.hpp"
#include "server/build_router.hpp"
#include "support/json_writer.hpp"
#include "symcon/messages.hpp"
#include "symcon/symcon.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace orvessa {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace json = boost::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::FakeHttpServer;
using testing::ProcessResources;
using testing::RecordedRequest;
using testing::Reply;
using Behaviour = Reply::Behaviour;

constexpr const char* symcon_address = "192.168.77.30";
constexpr const char* central_address = "192.168.77.40";

// Short limits, so that every time-out of a case strikes within a second.
const symcon::Limits symcon_limits{.connect = 1s, .request = 1s};
const openccu::Limits openccu_limits{.connect = 1s, .request = 1s};

std::string method_of(const RecordedRequest& request) {
    return std::string(json::parse(request.body).at("method").as_string());
}

// A controller's web server: a model answers every call, except that the calls of
// `faulty_method` get the honest answer bent by `fault`.
class ControllerServer {
public:
    using Model = std::function<std::string(const std::string& body)>;
    using Fault = std::function<Reply(Reply honest)>;

    ControllerServer(Model model, std::string faulty_method, Fault fault, const char* address, unsigned short port)
        : model_(std::move(model)),
          faulty_method_(std::move(faulty_method)),
          fault_(std::move(fault)),
          http_([this](const RecordedRequest& request) { return answer(request); }, address, port) {}

    const FakeHttpServer& http() const { return http_; }

    std::vector<std::string> methods() const {
        std::vector<std::string> out;
        for (const auto& request : http_.requests()) out.push_back(method_of(request));
        return out;
    }

private:
    Reply answer(const RecordedRequest& request) {
        std::lock_guard lock(mutex_);
        Reply honest{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = model_(request.body)};
        return method_of(request) == faulty_method_ ? fault_(std::move(honest)) : honest;
    }

    std::mutex mutex_;
    Model model_;
    std::string faulty_method_;
    Fault fault_;
    FakeHttpServer http_;
};

ControllerServer::Model answered_by(auto& model) {
    return [&model](const std::string& body) { return json::serialize(model.answer(body)); };
}

// Waits, at most a few seconds, until this process holds no more descriptors and threads than
// `before` (a resolver thread or a closing connection may take a moment), and returns what it
// holds then.
ProcessResources settled(const ProcessResources& before) {
    const auto until = Clock::now() + 5s;
    for (;;) {
        auto now = testing::resources_of();
        if ((now.open_descriptors <= before.open_descriptors && now.threads <= before.threads) ||
            Clock::now() > until) {
            return now;
        }
        std::this_thread::sleep_for(20ms);
    }
}

void expect_nothing_left(const ProcessResources& before) {
    const auto after = settled(before);
    EXPECT_LE(after.open_descriptors, before.open_descriptors);
    EXPECT_LE(after.threads, before.threads);
    EXPECT_EQ(after.children.size(), before.children.size());
}

struct FaultCase {
    const char* name;
    ControllerServer::Fault fault;
    std::string_view symcon_outcome;
    std::string_view openccu_outcome;
};

Reply with(Reply reply, const std::function<void(Reply&)>& change) {
    change(reply);
    return reply;
}

// Each way of breaking an answer, and the message each import ends with. The trickled body
// would take 200 ms per byte, far beyond the request limit.
const std::vector<FaultCase>& fault_cases() {
    static const std::vector<FaultCase> cases{
        {"drops the connection mid-body",
         [](Reply r) { return with(std::move(r), [](Reply& x) { x.behaviour = Behaviour::close_mid_body; }); },
         symcon::messages::unreachable, openccu::messages::unfinished},
        {"drops the connection mid-body of a chunked answer",
         [](Reply r) {
             return with(std::move(r), [](Reply& x) {
                 x.framing = Reply::Framing::chunked;
                 x.behaviour = Behaviour::close_mid_body;
             });
         },
         symcon::messages::unreachable, openccu::messages::unfinished},
        {"trickles one byte every 200 ms",
         [](Reply r) {
             return with(std::move(r), [](Reply& x) {
                 x.behaviour = Behaviour::trickle;
                 x.trickle_delay = 200ms;
             });
         },
         symcon::messages::unreachable, openccu::messages::unreachable},
        {"announces a longer body, then closes",
         [](Reply r) {
             return with(std::move(r), [](Reply& x) {
                 x.announced_length = x.body.size() + 16;
                 x.close_after = true;
             });
         },
         symcon::messages::unreachable, openccu::messages::unfinished},
        {"announces a longer body, then waits",
         [](Reply r) { return with(std::move(r), [](Reply& x) { x.behaviour = Behaviour::short_body_then_hang; }); },
         symcon::messages::unreachable, openccu::messages::unreachable},
        {"announces a shorter body",
         [](Reply r) { return with(std::move(r), [](Reply& x) { x.announced_length = x.body.size() / 2; }); },
         symcon::messages::unreadable, openccu::messages::invalid_answer},
        {"accepts and never answers",
         [](Reply r) { return with(std::move(r), [](Reply& x) { x.behaviour = Behaviour::never_answer; }); },
         symcon::messages::unreachable, openccu::messages::unreachable},
        {"closes without answering",
         [](Reply r) { return with(std::move(r), [](Reply& x) { x.behaviour = Behaviour::close_without_answer; }); },
         symcon::messages::unreachable, openccu::messages::unreachable},
    };
    return cases;
}

template <class Import>
std::string outcome_text(Import import) {
    auto outcome = testing::run_coroutine(std::move(import), std::chrono::seconds(30));
    return outcome ? support::sorted_json(*outcome) : outcome.error();
}

void print_elapsed(const char* controller, const char* fault, Clock::time_point started) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    std::cout << "  " << controller << ", " << fault << ": " << ms << " ms\n";
}

class ControllerFaults : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::can_make_net_namespaces()) GTEST_SKIP() << "needs root";
        ns.emplace();
        ns->add_address(std::string(symcon_address) + "/24");
        ns->add_address(std::string(central_address) + "/24");
    }

    std::optional<testing::NetNamespace> ns;
};

TEST_F(ControllerFaults, SymconImportEndsWithItsMessageAndLeavesNothing) {
    for (const auto& c : fault_cases()) {
        SCOPED_TRACE(c.name);
        testing::FakeSymcon model;
        model.instance(20, 0, "Dimmer", 3);
        auto server = ns->inside([&] {
            return std::make_unique<ControllerServer>(answered_by(model), std::string(symcon::methods::kernel_version),
                                                      c.fault, symcon_address, 3777);
        });
        const auto before = testing::resources_of();
        const auto started = Clock::now();
        const auto outcome = ns->inside([] {
            return outcome_text([] {
                return symcon::read({symcon_address, 3777, "owner@example.com", "secret"}, symcon_limits);
            });
        });
        print_elapsed("IP-Symcon", c.name, started);
        EXPECT_EQ(outcome, c.symcon_outcome);
        EXPECT_EQ(server->methods(), std::vector<std::string>{std::string(symcon::methods::kernel_version)});
        expect_nothing_left(before);
        // The server notices the bridge's close at its next read or write.
        EXPECT_TRUE(faults::eventually([&] { return server->http().open_connections() == 0; }));
    }
}

TEST_F(ControllerFaults, OpenccuImportEndsWithItsMessageLogsOutAndLeavesNothing) {
    for (const auto& c : fault_cases()) {
        SCOPED_TRACE(c.name);
        testing::FakeOpenccu model;
        model.device("HmIP-RF", "000A1", "HmIP-PSM", 1, "Plug");
        // The fault strikes in the catalog phase, after the login.
        const std::string faulty = std::string(openccu::name_of(openccu::Method::list_all_detail));
        auto server = ns->inside([&] {
            return std::make_unique<ControllerServer>(answered_by(model), faulty, c.fault, central_address, 80);
        });
        const auto before = testing::resources_of();
        const auto started = Clock::now();
        const auto outcome = ns->inside([] {
            return outcome_text([] { return openccu::read({central_address, 80, "Admin", "secret", {}}, openccu_limits); });
        });
        print_elapsed("OpenCCU", c.name, started);
        EXPECT_EQ(outcome, c.openccu_outcome);
        const auto methods = server->methods();
        ASSERT_FALSE(methods.empty());
        EXPECT_EQ(methods.back(), openccu::name_of(openccu::Method::logout));
        // A call that broke on a kept-alive connection before any answer arrived is sent once more.
        EXPECT_GE(std::ranges::count(methods, faulty), 1);
        expect_nothing_left(before);
        // The server notices the bridge's close at its next read or write.
        EXPECT_TRUE(faults::eventually([&] { return server->http().open_connections() == 0; }));
    }
}

// A server of raw bytes: answers every connection by writing `answer` one byte at a time, a
// pause before each, from the status line on, until the client goes away. Construct inside
// the namespace.
class TricklingServer {
public:
    TricklingServer(const char* address, unsigned short port, std::string answer, std::chrono::milliseconds pause)
        : answer_(std::move(answer)), pause_(pause) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &local.sin_addr);
        if (::bind(listener_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
            ::listen(listener_, 8) != 0) {
            throw std::runtime_error("cannot listen on " + std::string(address));
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~TricklingServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }

    std::size_t connections() const { return connections_; }
    // Connections whose client went away while the answer was still being written.
    std::size_t abandoned() const { return abandoned_; }

private:
    void serve() {
        while (!stop_) {
            pollfd ready{listener_, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0) continue;
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            ++connections_;
            char request[4096];
            pollfd readable{connection, POLLIN, 0};
            if (::poll(&readable, 1, 1000) > 0) ::recv(connection, request, sizeof request, 0);
            for (const char byte : answer_) {
                std::this_thread::sleep_for(pause_);
                if (stop_ || ::send(connection, &byte, 1, MSG_NOSIGNAL) != 1) {
                    ++abandoned_;
                    break;
                }
                // A client that closed makes the connection readable (end of stream).
                pollfd gone{connection, POLLIN, 0};
                if (::poll(&gone, 1, 0) > 0 && ::recv(connection, request, sizeof request, MSG_DONTWAIT) == 0) {
                    ++abandoned_;
                    break;
                }
            }
            ::close(connection);
        }
    }

    std::string answer_;
    std::chrono::milliseconds pause_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> connections_{0};
    std::atomic<std::size_t> abandoned_{0};
    std::thread thread_;
};

// The request limit covers the whole exchange, the head included: an answer trickled from its
// first byte on, at 200 ms a byte, is cut off after the limit.
TEST_F(ControllerFaults, AnAnswerTrickledFromItsFirstByteIsCutOff) {
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    const struct {
        const char* controller;
        const char* address;
        unsigned short port;
        std::function<std::string()> import;
        std::string_view outcome;
    } cases[] = {
        {"IP-Symcon", symcon_address, 3777,
         [] {
             return outcome_text(
                 [] { return symcon::read({symcon_address, 3777, "owner@example.com", "secret"}, symcon_limits); });
         },
         symcon::messages::unreachable},
        {"OpenCCU", central_address, 80,
         [] {
             return outcome_text([] { return openccu::read({central_address, 80, "Admin", "secret", {}}, openccu_limits); });
         },
         openccu::messages::unreachable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.controller);
        auto server = ns->inside([&] { return std::make_unique<TricklingServer>(c.address, c.port, answer, 200ms); });
        const auto before = testing::resources_of();
        const auto started = Clock::now();
        EXPECT_EQ(ns->inside(c.import), c.outcome);
        print_elapsed(c.controller, "trickles its whole answer from the status line on", started);
        expect_nothing_left(before);
        const auto until = Clock::now() + 5s;
        while (server->abandoned() < 1 && Clock::now() < until) std::this_thread::sleep_for(20ms);
        EXPECT_EQ(server->connections(), 1u);
        EXPECT_EQ(server->abandoned(), 1u);
    }
}

// An answer whose Content-Length ends early, followed by bytes that look like the answer to
// the next call: the import takes the announced answer only and sends the next call on a new
// connection, so the forged bytes are never read as an answer.
TEST_F(ControllerFaults, BytesPastAShortContentLengthAreNeverTakenForTheNextAnswer) {
    testing::FakeSymcon model;
    model.instance(20, 0, "Dimmer", 3);
    model.variable(100, 20, "Level", 1, 5, 0, 12345);
    const std::string honest_catalog = [&] {
        auto server = ns->inside([&] {
            return std::make_unique<ControllerServer>(answered_by(model), "", nullptr, symcon_address, 3777);
        });
        return ns->inside([] {
            return outcome_text([] { return symcon::read({symcon_address, 3777, "owner@example.com", "secret"}); });
        });
    }();
    ASSERT_TRUE(json::parse(honest_catalog).as_object().contains("catalog")) << honest_catalog;

    const std::string forged_body = R"({"id":2,"jsonrpc":"2.0","result":[999]})";
    const std::string forged = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(forged_body.size()) +
                               "\r\nContent-Type: application/json\r\n\r\n" + forged_body;
    auto server = ns->inside([&] {
        return std::make_unique<ControllerServer>(
            answered_by(model), std::string(symcon::methods::kernel_version),
            [&](Reply honest) {
                honest.announced_length = honest.body.size();
                honest.body += forged;
                return honest;
            },
            symcon_address, 3777);
    });
    const auto before = testing::resources_of();
    const auto outcome = ns->inside([] {
        return outcome_text([] { return symcon::read({symcon_address, 3777, "owner@example.com", "secret"}); });
    });
    EXPECT_EQ(outcome, honest_catalog);
    EXPECT_EQ(server->http().accepted_connections(), 2u);
    expect_nothing_left(before);
}

// Through the bridge's HTTP service with the real limits: an IP-Symcon server trickles its
// first answer at one byte every 200 ms (about 12 s for the whole body). The 8-second request
// limit cuts it off, and the health route keeps answering meanwhile.
TEST_F(ControllerFaults, TheBridgeAnswersOtherRequestsWhileAnImportHangs) {
    testing::FakeSymcon model;
    auto server = ns->inside([&] {
        return std::make_unique<ControllerServer>(
            answered_by(model), std::string(symcon::methods::kernel_version),
            [](Reply honest) {
                honest.body.resize(60, ' ');
                honest.behaviour = Behaviour::trickle;
                honest.trickle_delay = 200ms;
                return honest;
            },
            symcon_address, 3777);
    });
    ns->inside([&] {
        server::BridgeState state{adb_runtime::AdbRuntime::at("/nonexistent/platform-tools"),
                                  security::OriginPolicy::from_values(std::nullopt, std::nullopt)};
        const testing::ServerHarness bridge{server::build_router_with_state(state)};
        const testing::HeaderList headers{{"Origin", "http://localhost:8081"},
                                          {"Content-Type", "application/json"},
                                          {"Authorization", "Bearer " + state.sessions.issue_token().value().token}};
        ASSERT_EQ(bridge.request(http::verb::get, "/health").status, 200u);
        const auto before = testing::resources_of();

        const auto started = Clock::now();
        auto import = std::async(std::launch::async, [&] {
            return bridge.request(http::verb::post, "/symcon/catalog", headers,
                                  R"({"host":"192.168.77.30","port":3777,"email":"owner@example.com","password":"pw"})");
        });
        std::size_t served_meanwhile = 0;
        while (import.wait_for(250ms) != std::future_status::ready) {
            const auto health = bridge.request(http::verb::get, "/health");
            EXPECT_EQ(health.status, 200u);
            if (import.wait_for(0s) != std::future_status::ready) ++served_meanwhile;
        }
        const auto reply = import.get();
        print_elapsed("IP-Symcon through the bridge", "trickles one byte every 200 ms", started);
        std::cout << "  health answers served meanwhile: " << served_meanwhile << "\n";
        EXPECT_EQ(reply.status, 400u);
        EXPECT_EQ(reply.body, symcon::messages::unreachable);
        EXPECT_GT(served_meanwhile, 0u);
        expect_nothing_left(before);
    });
    EXPECT_EQ(server->methods(), std::vector<std::string>{std::string(symcon::methods::kernel_version)});
    // The server notices the bridge's close at its next trickled write.
    EXPECT_TRUE(faults::eventually([&] { return server->http().open_connections() == 0; }));
}

}  // namespace
}  // namespace orvessa
