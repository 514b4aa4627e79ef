// A full IP-Symcon import at the catalog's size limits against a fake server on a private
// address in a network namespace of its own, beside a raw client that replays the very same
// requests through the same HTTP client without checking or building anything.
//
//   symcon_scan [ROUNDS]
//
// The fake server does the same work for both sides, so the ratio import/replay is what the
// scan adds on top of the round trips: parsing and checking every answer, the object cache,
// the ancestor walks, the profiles and writing the catalog. Needs root. Built against the
// bridge's library and the test fixtures (see the end of this file). Prints one
// "figure NAME VALUE" line per result (times in ms).

#include "fixtures/fake_symcon.hpp"
#include "fixtures/net_namespace.hpp"
#include "summary.hpp"
#include "support/http_client.hpp"
#include "symcon/symcon.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/serialize.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace json = boost::json;
using namespace orvessa;
using Clock = std::chrono::steady_clock;

namespace {

double elapsed_ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// 512 device instances below three levels of categories, 4 variables each (2048), sharing
// 64 profiles of 2 associations: about as much as fits into the catalog size limit.
testing::FakeSymcon full_server() {
    testing::FakeSymcon fake;
    for (int room = 0; room < 16; ++room) {
        fake.category(100 + room, 10 + room % 4);
        if (room < 4) fake.category(10 + room, 1);
    }
    fake.category(1, 0);
    for (int i = 0; i < 512; ++i) {
        const int instance = 10000 + i;
        fake.instance(instance, 100 + i % 16, "Device " + std::to_string(i), 3);
        for (int v = 0; v < 4; ++v) {
            const int id = 20000 + i * 4 + v;
            auto& variable = fake.variable(id, instance, "Variable " + std::to_string(v), 1, v * 10, 0, 12345);
            variable["VariableProfile"] = "Profile" + std::to_string((i * 4 + v) % 64);
            variable["VariableUpdated"] = 1700000000;
            variable["VariableChanged"] = 1700000000;
        }
    }
    for (int p = 0; p < 64; ++p) {
        json::array associations;
        for (int a = 0; a < 2; ++a) {
            associations.push_back(json::object{{"Value", a * 25}, {"Name", "Level " + std::to_string(a)},
                                                {"Icon", ""}, {"Color", -1}});
        }
        fake.profile("Profile" + std::to_string(p), 1, std::move(associations));
    }
    return fake;
}

namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// A keep-alive JSON-RPC server on its own thread: each answer goes out in one write with
// TCP_NODELAY, as a well-behaved server sends it, so the round trips are not stretched by
// delayed acknowledgements.
class RpcServer {
public:
    using Answer = std::function<std::string(const std::string&)>;

    RpcServer(Answer answer, const std::string& address, unsigned short port)
        : answer_(std::move(answer)), acceptor_(context_, tcp::endpoint(asio::ip::make_address(address), port)) {
        asio::co_spawn(context_, accept(), asio::detached);
        thread_ = std::thread([this] { context_.run(); });
    }
    ~RpcServer() {
        context_.stop();
        thread_.join();
    }

private:
    asio::awaitable<void> accept() {
        while (true) {
            auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
            socket.set_option(tcp::no_delay(true));
            asio::co_spawn(context_, serve(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> serve(tcp::socket socket) {
        boost::beast::flat_buffer buffer;
        while (true) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(4 * 1024 * 1024);
            boost::system::error_code ec;
            co_await http::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            http::response<http::string_body> response{http::status::ok, 11};
            response.set(http::field::content_type, "application/json");
            response.body() = answer_(parser.get().body());
            response.prepare_payload();
            co_await http::async_write(socket, response, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
        }
    }

    Answer answer_;
    asio::io_context context_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

template <class Make>
auto run(Make make) {
    asio::io_context context;
    auto future = asio::co_spawn(context, make(), asio::use_future);
    context.run();
    return future.get();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    testing::NetNamespace ns;
    ns.add_address("192.168.77.30/24");
    std::mutex mutex;
    testing::FakeSymcon model = full_server();
    std::vector<std::string> bodies;  // the request bodies of the last import
    bool recording = false;
    auto server = ns.inside([&] {
        return std::make_unique<RpcServer>(
            [&](const std::string& body) {
                std::lock_guard lock(mutex);
                if (recording) bodies.push_back(body);
                model.requests.clear();
                return json::serialize(model.answer(body));
            },
            "192.168.77.30", 3777);
    });
    const symcon::Request request{"192.168.77.30", 3777, "owner@example.com", "secret"};

    std::size_t catalog_bytes = 0;
    const auto import = [&] {
        return ns.inside([&] {
            return run([&]() -> asio::awaitable<std::size_t> {
                auto catalog = co_await symcon::read(request);
                if (!catalog) {
                    std::fprintf(stderr, "import failed: %s\n", catalog.error().c_str());
                    std::exit(1);
                }
                co_return json::serialize(*catalog).size();
            });
        });
    };
    const auto replay = [&] {
        return ns.inside([&] {
            return run([&]() -> asio::awaitable<void> {
                const support::HttpClientSettings settings{std::chrono::seconds(8), std::chrono::seconds(8),
                                                           support::TimeoutStart::sending, symcon::max_answer_bytes};
                support::HttpClient client(co_await asio::this_coro::executor, settings);
                support::HttpRequest http;
                http.method = boost::beast::http::verb::post;
                http.endpoint = {asio::ip::address_v4(asio::ip::address_v4::bytes_type{192, 168, 77, 30}), 3777};
                http.host = "192.168.77.30:3777";
                http.target = "/api/";
                http.headers.emplace_back("Content-Type", "application/json");
                http.credentials = support::BasicCredentials{"owner@example.com", "secret"};
                for (const auto& body : bodies) {
                    http.body = body;
                    auto answer = co_await client.send(http);
                    if (!answer || answer->status != 200) {
                        std::fprintf(stderr, "replay failed\n");
                        std::exit(1);
                    }
                }
            });
        });
    };

    recording = true;
    catalog_bytes = import();
    recording = false;
    replay();

    std::vector<double> imports, replays, ratios;
    for (int round = 0; round < rounds; ++round) {
        auto started = Clock::now();
        import();
        imports.push_back(elapsed_ms(started));
        started = Clock::now();
        replay();
        replays.push_back(elapsed_ms(started));
        ratios.push_back(imports.back() / replays.back());
    }
    const auto i = bench::summarize(imports);
    const auto r = bench::summarize(replays);
    const auto q = bench::summarize(ratios);
    std::printf("   %zu calls per import, catalog %zu bytes, %d rounds\n", bodies.size(), catalog_bytes, rounds);
    std::printf("   import  mean %8.2f ms  p50 %8.2f ms  min %8.2f ms\n", i.mean, i.p50, i.min);
    std::printf("   replay  mean %8.2f ms  p50 %8.2f ms  min %8.2f ms\n", r.mean, r.p50, r.min);
    std::printf("   ratio import/replay, median of rounds: %.2fx\n", q.p50);
    std::printf("figure symcon_calls %zu\nfigure symcon_import_p50_ms %.3f\nfigure symcon_replay_p50_ms %.3f\n"
                "figure symcon_import_ratio %.4f\n",
                bodies.size(), i.p50, r.p50, q.p50);
    return 0;
}

// Build (after scripts/build), from the repository root:
//   g++ -std=c++23 -O2 -DBOOST_ASIO_NO_DEPRECATED -Isrc -Itests -Ibench bench/symcon_scan.cpp
//     bench/summary.cpp tests/fixtures/fake_symcon.cpp tests/fixtures/net_namespace.cpp
//     build/liborvessa_core.a -lboost_json -lboost_url -lspdlog -lfmt -lcrypto -pthread
//     -o build/bench/symcon_scan
