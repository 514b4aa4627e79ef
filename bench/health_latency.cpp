// Sequential GET /health round trips against the running bridge, interleaved with the same
// number of direct `adb version` runs (the probe the route performs), each started the way the
// bridge starts adb: cleared environment but for the variables it passes on, output captured.
//
//   health_latency ADB_PATH [REQUESTS] [WARMUP]
//
// The bridge is reached at 127.0.0.1:38950 with a new connection per request, as a
// command-line client does. A third series, GET of a path no route serves (answered 404 by the
// router without running anything), shows what connection set-up and HTTP cost on their own,
// so that the /health figure can be split into HTTP, adb run and what lies between.
// Prints one "figure NAME VALUE" line per result (times in ms).

#include "child.hpp"
#include "summary.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace asio = boost::asio;
namespace http = boost::beast::http;
using orvessa::bench::Summary;

namespace {

using Clock = std::chrono::steady_clock;

double elapsed_ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

struct Answer {
    double ms;
    http::response<http::string_body> response;
};

// One GET of `target` on a fresh connection; the time from connect to the whole answer.
Answer get(asio::io_context& io, const char* target) {
    const auto start = Clock::now();
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address_v4("127.0.0.1"), 38950});
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, "127.0.0.1:38950");
    request.set(http::field::connection, "close");
    http::write(socket, request);
    boost::beast::flat_buffer buffer;
    Answer answer;
    http::read(socket, buffer, answer.response);
    answer.ms = elapsed_ms(start);
    return answer;
}

double health_round_trip(asio::io_context& io) {
    auto answer = get(io, "/health");
    const auto& r = answer.response;
    if (r.result_int() != 200 || r.body().find("\"adbAvailable\":true") == std::string::npos) {
        throw std::runtime_error("unexpected /health answer: " + std::to_string(r.result_int()) + " " + r.body());
    }
    return answer.ms;
}

double unrouted_round_trip(asio::io_context& io) {
    auto answer = get(io, "/no-such-route");
    if (answer.response.result_int() != 404) {
        throw std::runtime_error("unexpected answer to an unrouted path: " +
                                 std::to_string(answer.response.result_int()));
    }
    return answer.ms;
}

// One `adb version` run: start, read all output, reap.
double adb_version_run(const std::string& adb, const std::vector<std::string>& env) {
    const auto start = Clock::now();
    auto child = orvessa::bench::spawn_child({adb, "version"}, env);
    const auto done = orvessa::bench::finish_child(child);
    const double ms = elapsed_ms(start);
    if (!WIFEXITED(done.status) || WEXITSTATUS(done.status) != 0 ||
        done.out.find("Android Debug Bridge version") == std::string::npos) {
        throw std::runtime_error("adb version failed: " + done.out);
    }
    return ms;
}

void print(const char* name, const Summary& s) {
    std::printf("%-22s n=%zu  mean %.3f ms  p50 %.3f ms  p99 %.3f ms  min %.3f  max %.3f\n", name, s.count, s.mean,
                s.p50, s.p99, s.min, s.max);
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc < 2) {
        std::fprintf(stderr, "usage: health_latency ADB_PATH [REQUESTS] [WARMUP]\n");
        return 2;
    }
    const std::string adb = argv[1];
    const int requests = argc > 2 ? std::stoi(argv[2]) : 300;
    const int warmup = argc > 3 ? std::stoi(argv[3]) : 20;
    const auto env = orvessa::bench::adb_environment();

    asio::io_context io;
    std::vector<double> bridge;
    std::vector<double> direct;
    std::vector<double> unrouted;
    for (int i = 0; i < warmup + requests; ++i) {
        // Alternate which side goes first so that neither always follows the other.
        double b;
        double d;
        if (i % 2 == 0) {
            b = health_round_trip(io);
            d = adb_version_run(adb, env);
        } else {
            d = adb_version_run(adb, env);
            b = health_round_trip(io);
        }
        const double u = unrouted_round_trip(io);
        if (i >= warmup) {
            bridge.push_back(b);
            direct.push_back(d);
            unrouted.push_back(u);
        }
    }

    const auto b = orvessa::bench::summarize(bridge);
    const auto d = orvessa::bench::summarize(direct);
    const auto u = orvessa::bench::summarize(unrouted);
    print("GET /health", b);
    print("adb version (direct)", d);
    print("GET unrouted (404)", u);
    std::printf("ratio bridge/adb       mean %.2fx  p50 %.2fx  p99 %.2fx\n", b.mean / d.mean, b.p50 / d.p50,
                b.p99 / d.p99);
    std::printf("figure health_mean_ms %.3f\nfigure health_p50_ms %.3f\nfigure health_p99_ms %.3f\n", b.mean, b.p50,
                b.p99);
    std::printf("figure adb_mean_ms %.3f\nfigure adb_p50_ms %.3f\nfigure adb_p99_ms %.3f\n", d.mean, d.p50, d.p99);
    std::printf("figure health_ratio_mean %.3f\nfigure health_ratio_p50 %.3f\nfigure health_ratio_p99 %.3f\n",
                b.mean / d.mean, b.p50 / d.p50, b.p99 / d.p99);
    std::printf("figure unrouted_mean_ms %.3f\nfigure unrouted_p50_ms %.3f\nfigure unrouted_p99_ms %.3f\n", u.mean,
                u.p50, u.p99);
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "health_latency: %s\n", e.what());
    return 1;
}
