// What a flood of handshakes does to the bridge's token checks: the round trip of a checked
// request on a fresh bridge (one token issued), then the same after many more handshakes, each
// beside a request of the same route that carries no token (the HTTP cost alone, the baseline
// of each phase), in one run against one bridge.
//
//   token_flood [HANDSHAKES] [CHECKS] [CONNECTIONS]     (40000, 3000, 8)
//
// The bridge is reached at 127.0.0.1:38950 with keep-alive connections. A checked request is
// POST /devices/none/disconnect with an allowed Origin and a valid token: the session check,
// then 409 "No VQ72 session is selected", with no adb run; the baseline is the same request
// without Authorization (401 before the store is asked). Checks and baseline requests
// alternate, one each in turn. After the flood, half the checks use the first token and half a
// token of the flood chosen at random, as many clients would. The handshakes run on CONNECTIONS
// connections at once; their rate is reported for the first and the last tenth of them.
// Prints one "figure NAME VALUE" line per result (times in ms, rates per second).

#include "summary.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json/parse.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace http = boost::beast::http;
using orvessa::bench::Summary;
using orvessa::bench::summarize;

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* origin = "http://127.0.0.1:8081";

double elapsed_ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// One keep-alive connection to the bridge.
class Connection {
public:
    Connection() : socket_(io_) {
        socket_.connect({asio::ip::make_address_v4("127.0.0.1"), 38950});
        socket_.set_option(asio::ip::tcp::no_delay(true));
    }

    http::response<http::string_body> post(const char* target, const std::string* token) {
        http::request<http::empty_body> request{http::verb::post, target, 11};
        request.set(http::field::host, "127.0.0.1:38950");
        request.set(http::field::origin, origin);
        if (token != nullptr) request.set(http::field::authorization, "Bearer " + *token);
        request.content_length(0);
        http::write(socket_, request);
        http::response<http::string_body> response;
        http::read(socket_, buffer_, response);
        return response;
    }

    std::string handshake() {
        const auto response = post("/session/handshake", nullptr);
        if (response.result_int() != 200) {
            throw std::runtime_error("handshake answered " + std::to_string(response.result_int()) + " " + response.body());
        }
        return std::string(boost::json::parse(response.body()).at("token").as_string());
    }

    // One request of the disconnect route; the time of its round trip.
    double disconnect(const std::string* token) {
        const auto start = Clock::now();
        const auto response = post("/devices/none/disconnect", token);
        const double ms = elapsed_ms(start);
        const unsigned expected = token != nullptr ? 409 : 401;
        if (response.result_int() != expected) {
            throw std::runtime_error("disconnect answered " + std::to_string(response.result_int()) + " " +
                                     response.body());
        }
        return ms;
    }

private:
    asio::io_context io_;
    asio::ip::tcp::socket socket_;
    boost::beast::flat_buffer buffer_;
};

struct Phase {
    Summary check;
    Summary baseline;
};

// `checks` checked requests alternating with as many baseline ones; `token_of(i)` is the token
// of the i-th check.
template <class TokenOf>
Phase measure(Connection& connection, std::size_t checks, TokenOf token_of) {
    std::vector<double> checked, bare;
    for (std::size_t i = 0; i < checks; ++i) {
        checked.push_back(connection.disconnect(&token_of(i)));
        bare.push_back(connection.disconnect(nullptr));
    }
    return {summarize(std::move(checked)), summarize(std::move(bare))};
}

void print(const char* phase, const Phase& figures) {
    for (const auto& [kind, s] : {std::pair{"check", figures.check}, std::pair{"baseline", figures.baseline}}) {
        std::printf("   %-7s %-8s  mean %.4f ms  p50 %.4f ms  p99 %.4f ms  max %.3f ms  (%zu requests)\n", phase, kind,
                    s.mean, s.p50, s.p99, s.max, s.count);
        std::printf("figure token_%s_%s_mean_ms %.5f\n", phase, kind, s.mean);
        std::printf("figure token_%s_%s_p50_ms %.5f\n", phase, kind, s.p50);
        std::printf("figure token_%s_%s_p99_ms %.5f\n", phase, kind, s.p99);
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::size_t handshakes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 40000;
        const std::size_t checks = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 3000;
        const std::size_t connections = argc > 3 ? std::max<std::size_t>(1, std::strtoul(argv[3], nullptr, 10)) : 8;

        Connection checker;
        const std::string first = checker.handshake();
        // Warm the connection and the bridge's worker before anything is timed.
        measure(checker, 200, [&](std::size_t) -> const std::string& { return first; });
        const Phase fresh = measure(checker, checks, [&](std::size_t) -> const std::string& { return first; });

        // The flood: each connection issues its share; every handshake's end is stamped.
        std::vector<std::vector<std::string>> issued(connections);
        std::vector<std::vector<Clock::time_point>> done(connections);
        const auto flood_start = Clock::now();
        {
            std::vector<std::jthread> clients;
            std::vector<std::exception_ptr> failures(connections);
            for (std::size_t c = 0; c < connections; ++c) {
                const std::size_t share = handshakes / connections + (c < handshakes % connections ? 1 : 0);
                clients.emplace_back([&, c, share] {
                    try {
                        Connection connection;
                        for (std::size_t i = 0; i < share; ++i) {
                            issued[c].push_back(connection.handshake());
                            done[c].push_back(Clock::now());
                        }
                    } catch (...) {
                        failures[c] = std::current_exception();
                    }
                });
            }
            clients.clear();
            for (const auto& failure : failures) {
                if (failure) std::rethrow_exception(failure);
            }
        }
        const double flood_s = elapsed_ms(flood_start) / 1000;
        std::vector<Clock::time_point> ends;
        std::vector<std::string> tokens;
        for (std::size_t c = 0; c < connections; ++c) {
            ends.insert(ends.end(), done[c].begin(), done[c].end());
            tokens.insert(tokens.end(), issued[c].begin(), issued[c].end());
        }
        std::ranges::sort(ends);
        // The rate over the first and the last tenth of the handshakes, by when they ended.
        const std::size_t tenth = std::max<std::size_t>(1, ends.size() / 10);
        const auto rate = [&](Clock::time_point from, Clock::time_point to) {
            return static_cast<double>(tenth) / std::chrono::duration<double>(to - from).count();
        };
        const double first_rate = rate(flood_start, ends[tenth - 1]);
        const double last_rate = rate(ends[ends.size() - tenth - 1], ends.back());

        std::mt19937_64 random{20270103};
        std::uniform_int_distribution<std::size_t> pick(0, tokens.size() - 1);
        std::vector<std::size_t> chosen(checks);
        for (auto& index : chosen) index = pick(random);
        const Phase flooded = measure(checker, checks, [&](std::size_t i) -> const std::string& {
            return i % 2 == 0 ? first : tokens[chosen[i]];
        });

        std::printf("   flood: %zu handshakes on %zu connections in %.2f s; %.0f/s over the first tenth, %.0f/s over the last\n",
                    tokens.size(), connections, flood_s, first_rate, last_rate);
        std::printf("figure token_handshakes %zu\n", tokens.size());
        std::printf("figure token_flood_s %.3f\n", flood_s);
        std::printf("figure token_issue_rate_first %.1f\n", first_rate);
        std::printf("figure token_issue_rate_last %.1f\n", last_rate);
        print("fresh", fresh);
        print("flooded", flooded);
        const double ratio = flooded.check.p50 / fresh.check.p50;
        const double baseline_ratio = flooded.baseline.p50 / fresh.baseline.p50;
        std::printf("   check p50 after the flood / fresh: %.2fx (goal <= 2.0x: %s); baseline p50 after / before: %.2fx\n",
                    ratio, ratio <= 2.0 ? "met" : "MISSED", baseline_ratio);
        std::printf("figure token_check_ratio_p50 %.4f\n", ratio);
        std::printf("figure token_check_ratio_mean %.4f\n", flooded.check.mean / fresh.check.mean);
        std::printf("figure token_baseline_ratio_p50 %.4f\n", baseline_ratio);
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "token_flood: %s\n", failure.what());
        return 1;
    }
}
