// Load driver of the soak run. Against one running bridge (inside the soak's network namespace):
//
//   soak_driver --pid PID --adb-dir DIR --minutes M [--subscribers 200] [--clients 16]
//               [--think-ms 25] [--idle 10000]
//   soak_driver --pid PID --fd-limit-check N
//
// Soak: SUBSCRIBERS WebSocket streams on /ws read and check every frame while CLIENTS keep-alive
// connections send a steady mix of every route. Every answer is classified as expected-OK,
// expected-refusal or failure; which answers the device routes must give follows the fake adb's
// clock (bench/soak/fake_adb: a 12-second cycle from /proc/uptime). After a warm-up and at the
// end, with the clients paused, the bridge's descriptors, threads, children, zombies and VmRSS
// are read from /proc. At the end the device is held gone (a file in DIR), and every stream must
// then have received the same frames in the same order. Then IDLE plain TCP connections are
// opened and held without sending anything, and /health is timed with and without them.
//
// fd-limit check: opens N idle connections (more than the bridge may hold), then asks /health a
// few times, and measures the bridge's processor time while it sits at its descriptor limit.
#include "fixtures/process_resources.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace json = boost::json;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Makes an awaited operation return its error code as a value, as in "auto [ec] = co_await ...",
// instead of throwing. A refused connection or a timeout is thus counted as a result and does not
// end the task.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr const char* host = "127.0.0.1:38950";
// Sent by ordinary requests and compared with the Access-Control-Allow-Origin header of the
// answers in Client::judge.
constexpr const char* origin = "http://127.0.0.1:8081";
// The serial SER1 at its end is also written out in the body of "POST connect" and in the check of
// detached events; they must agree.
constexpr const char* device_id = "vq72-usb-SER1";
// GET firmware must return exactly this build, so it has to match what the fake adb reports.
constexpr const char* firmware_build = "VQ72-SOAK.20261219";
const tcp::endpoint bridge_endpoint{asio::ip::address_v4::loopback(), 38950};

// A fd_limit_check other than 0 selects the descriptor limit check; the soak options are then
// unused.
struct Options {
    long pid = 0;
    std::string adb_dir;
    double minutes = 30;
    std::size_t subscribers = 200;
    std::size_t clients = 16;
    unsigned think_ms = 25;
    std::size_t idle = 10000;
    std::size_t fd_limit_check = 0;
};

Options parse_options(int argc, char** argv) {
    Options o;
    // Reads the arguments in pairs of name and value. A value that is not a number makes the
    // std::sto... call throw, which main reports with exit status 2.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--pid") o.pid = std::stol(value);
        else if (name == "--adb-dir") o.adb_dir = value;
        else if (name == "--minutes") o.minutes = std::stod(value);
        else if (name == "--subscribers") o.subscribers = std::stoul(value);
        else if (name == "--clients") o.clients = std::stoul(value);
        else if (name == "--think-ms") o.think_ms = static_cast<unsigned>(std::stoul(value));
        else if (name == "--idle") o.idle = std::stoul(value);
        else if (name == "--fd-limit-check") o.fd_limit_check = std::stoul(value);
        else throw std::runtime_error("unknown option " + name);
    }
    if (o.pid <= 0) throw std::runtime_error("--pid of the bridge is required");
    // The limit check needs just the pid, so these are demanded for the soak alone.
    if (o.fd_limit_check == 0 && (o.adb_dir.empty() || o.minutes <= 0 || o.clients == 0))
        throw std::runtime_error("--adb-dir and --minutes > 0 are required");
    return o;
}

// ---- the fake adb's clock --------------------------------------------------------------------

// Hundredths of a second on the clock /proc/uptime shows, which the fake adb reads.
long uptime_ticks() {
    // CLOCK_BOOTTIME also counts time spent suspended, as /proc/uptime does; a monotonic clock
    // could drift away from the fake's cycle.
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    // One tick is 10,000,000 ns: 12 s and 345,000,000 ns give 1200 + 34 = 1234.
    return now.tv_sec * 100 + now.tv_nsec / 10'000'000;
}

// The cycle: unauthorized for 3 s, ready for 6 s, gone for 3 s.
constexpr long cycle_ticks = 1200;
// True when the device was ready, with a margin, for the whole span: every adb run of a request
// made in that span saw it ready.
bool solidly_ready(long from, long to) {
    constexpr long margin = 25;
    // Two moments in different cycles have an unauthorized or gone phase between them, even when
    // both lie in a ready phase, such as 400 and 1600.
    if (from / cycle_ticks != to / cycle_ticks) return false;
    // The accepted window within a cycle is 325 to 874. A span from 400 to 700 passes; one
    // starting at 310 or ending at 880 does not, because an adb run near the edge may have seen
    // the neighbouring phase.
    return from % cycle_ticks >= 300 + margin && to % cycle_ticks < 900 - margin;
}

// ---- bookkeeping -----------------------------------------------------------------------------

enum class Outcome { ok, refusal, failure };

// Counts outcomes per route for clients that run on several threads, so every method takes the
// lock.
class Tally {
public:
    void count(const std::string& route, Outcome outcome, const std::string& why) {
        std::lock_guard lock(mutex_);
        // A route seen for the first time gets an array of zeros. The index is the value of the
        // Outcome, and the columns of print() rely on the order ok, refusal, failure.
        ++counts_[route][static_cast<int>(outcome)];
        // Only the first 40 texts are kept, so a run in which everything fails does not fill
        // memory. The total is counted separately and stays exact.
        if (outcome == Outcome::failure && failures_.size() < 40) failures_.push_back(route + ": " + why);
        if (outcome == Outcome::failure) ++failure_total_;
    }
    void print() const {
        std::lock_guard lock(mutex_);
        std::printf("%-28s %9s %9s %9s\n", "route", "ok", "refusal", "failure");
        std::size_t total[3] = {};
        for (const auto& [route, c] : counts_) {
            std::printf("%-28s %9zu %9zu %9zu\n", route.c_str(), c[0], c[1], c[2]);
            for (int i = 0; i < 3; ++i) total[i] += c[i];
        }
        std::printf("%-28s %9zu %9zu %9zu\n", "all", total[0], total[1], total[2]);
        for (const auto& f : failures_) std::printf("  failure: %s\n", f.c_str());
    }
    std::size_t failures() const {
        std::lock_guard lock(mutex_);
        return failure_total_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::array<std::size_t, 3>> counts_;
    std::vector<std::string> failures_;
    std::size_t failure_total_ = 0;
};

// The counters are atomic and may be read at any time; by_type and bad_examples are guarded by the
// mutex.
struct Streams {
    std::atomic<std::size_t> frames{0}, bad_frames{0}, ended{0}, opened{0};
    std::mutex mutex;
    std::map<std::string, std::size_t> by_type;
    std::vector<std::string> bad_examples;
};

// The state that the clients, the subscribers and the main thread of the soak have in common. The
// tasks keep references to it, so it must outlive them.
struct Shared {
    Options options;
    Tally tally;
    Streams streams;
    // Flags the tasks poll: clients look at both between two requests, subscribers look at
    // stopping when a stream has ended.
    std::atomic<bool> paused{false}, stopping{false};
    // The number of clients parked by a pause. pause_clients compares it with the number of
    // clients to learn that no request is under way.
    std::atomic<std::size_t> clients_waiting{0};
};

// ---- one HTTP exchange -----------------------------------------------------------------------

struct Answer {
    // True once an answer was read whole, whatever its status. Otherwise error holds the reason
    // and status stays 0.
    bool transport_ok = false;
    std::string error;
    unsigned status = 0;
    std::string body;
    std::string allow_origin;
    bool keep_alive = true;
};

using Request = http::request<http::string_body>;

Request make_request(http::verb verb, const std::string& target, const std::string& token = {},
                     bool with_origin = true) {
    Request request{verb, target, 11};
    request.set(http::field::host, host);
    // Requests without an Origin stand for a client that is not a web page, such as a command-line
    // tool.
    if (with_origin) request.set(http::field::origin, origin);
    // An empty token leaves the header out altogether, which is how the "no token" request is
    // made.
    if (!token.empty()) request.set(http::field::authorization, "Bearer " + token);
    return request;
}

// The content type can be chosen so that a request with the wrong one can be built too.
Request with_json(Request request, std::string body, const char* type = "application/json") {
    request.set(http::field::content_type, type);
    request.body() = std::move(body);
    request.prepare_payload();
    return request;
}

// Sends one request on `stream` (connecting it first when closed) and reads the answer.
asio::awaitable<Answer> exchange(std::optional<beast::tcp_stream>& stream, Request request,
                                 std::chrono::seconds limit = 30s) {
    // A failed exchange is reported in the answer and not thrown. The stream is left empty when
    // the connection cannot be used again, so the next call with it connects anew.
    Answer answer;
    if (!stream) {
        stream.emplace(co_await asio::this_coro::executor);
        // Connecting gets at most 5 s, and less when the caller's limit is shorter: a limit of 30
        // s gives 5 s, one of 2 s gives 2 s.
        stream->expires_after(std::min<std::chrono::seconds>(limit, 5s));
        auto [ec] = co_await stream->async_connect(bridge_endpoint, use_tuple);
        if (ec) {
            stream.reset();
            answer.error = "connect: " + ec.message();
            co_return answer;
        }
    }
    request.prepare_payload();
    // Set once for both steps, so writing the request and reading the answer share one time limit.
    stream->expires_after(limit);
    auto [wec, written] = co_await http::async_write(*stream, request, use_tuple);
    // A fresh buffer is enough, because a connection has one request under way at a time and
    // nothing of a later answer can have arrived.
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(8 * 1024 * 1024);
    // An answer to HEAD may state a Content-Length but carries no body; without this the read
    // would wait for bytes that do not come.
    if (request.method() == http::verb::head) parser.skip(true);
    boost::system::error_code rec;
    if (!wec) std::tie(rec, std::ignore) = co_await http::async_read(*stream, buffer, parser, use_tuple);
    if (wec || rec) {
        stream.reset();
        answer.error = (wec ? "write: " + wec.message() : "read: " + rec.message());
        co_return answer;
    }
    auto& response = parser.get();
    answer.transport_ok = true;
    answer.status = response.result_int();
    answer.body = response.body();
    answer.allow_origin = std::string(response[http::field::access_control_allow_origin]);
    answer.keep_alive = response.keep_alive();
    // The bridge will close this connection, so the next request must not be sent on it.
    if (!answer.keep_alive) stream.reset();
    co_return answer;
}

// Invalid JSON gives nullopt instead of an exception, so callers can count it as a failure.
std::optional<json::value> parsed(const std::string& text) {
    boost::system::error_code ec;
    auto value = json::parse(text, ec);
    if (ec) return std::nullopt;
    return value;
}

// ---- the route mix ---------------------------------------------------------------------------

struct Judged {
    // The verdict on one answer. A failure with an empty reason gets the status and the start of
    // the body as its reason in Client::one.
    Outcome outcome;
    std::string why;
};
Judged ok() { return {Outcome::ok, {}}; }
Judged refusal() { return {Outcome::refusal, {}}; }
Judged failure(std::string why) { return {Outcome::failure, std::move(why)}; }

std::string describe(const Answer& a) {
    if (!a.transport_ok) return a.error;
    // Cuts the body at 120 characters, so that a long listing does not flood the report.
    return std::to_string(a.status) + " " + a.body.substr(0, 120);
}

// The refusals a device route may give while the device is not solidly ready, or while nothing
// is selected (the selection is shared by every client, which connect and disconnect at will).
bool is_device_refusal(const Answer& a, bool ready, std::initializer_list<std::string_view> extra) {
    // Accepted even while the device is ready: another client may have disconnected between this
    // client's connect and this request.
    if (a.status == 409 && a.body == "No VQ72 session is selected") return true;
    // Past this point the refusals blame the device, and a device that was ready for the whole
    // request leaves no excuse for them.
    if (ready) return false;
    if (a.status == 409 && a.body == "Selected VQ72 is not ready over USB") return true;
    for (auto text : extra) {
        // The text "502" is a marker and not a body: it accepts an answer with that status
        // whatever its text.
        if (text == "502" && a.status == 502) return true;
        if (a.status == 409 && a.body == text) return true;
    }
    return false;
}

// The name is the key that Client::one uses to build the request and Client::judge to check the
// answer. A name missing in either of them is counted as a failure.
struct Route {
    std::string name;
    unsigned weight;
};

// Weights of the steady mix; the two of weight 0 are drawn rarely on their own (Client::run).
const std::vector<Route> routes = {
    {"GET /health", 10},          {"HEAD /health", 1},          {"GET /devices", 12},
    {"POST connect", 8},          {"POST disconnect", 6},       {"GET packages", 8},
    {"GET firmware", 8},          {"GET startup/logs", 3},      {"OPTIONS preflight", 4},
    {"OPTIONS bad header", 2},    {"GET unknown (404)", 3},     {"PUT /health (405)", 2},
    {"GET /devices bad token", 3}, {"GET /devices no token", 2}, {"GET /health bad host", 2},
    {"GET /devices bad origin", 2}, {"POST handshake", 0},       {"GET /ws bad token", 1},
    {"POST /symcon bad body", 2}, {"POST /openccu bad body", 2}, {"POST /discover bad", 2},
    {"POST /discover tiny", 0},
};

// One keep-alive client: it draws a route, sends the request, judges the answer, tallies it and
// pauses. Its members need no lock, since its coroutine is the only one to use them and runs on a
// strand of its own.
class Client {
public:
    // A fixed seed per client repeats the same sequence of draws in every run, though the timing
    // against the device cycle still differs.
    Client(Shared& shared, unsigned seed) : shared_(shared), random_(seed) {}

    asio::awaitable<void> run() {
        std::vector<unsigned> weights;
        for (const auto& r : routes) weights.push_back(r.weight);
        // Draws an index in proportion to its weight. The weights add up to 83, so "GET /devices"
        // with 12 comes up in about 14 of 100 draws, and weight 0 is not drawn here.
        std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
        std::uniform_real_distribution<double> unit(0, 1);
        asio::steady_timer timer{co_await asio::this_coro::executor};
        while (!shared_.stopping) {
            if (shared_.paused) {
                // Reached between two requests, so a client counted here has nothing under way at
                // the bridge.
                ++shared_.clients_waiting;
                while (shared_.paused && !shared_.stopping) {
                    timer.expires_after(20ms);
                    co_await timer.async_wait(use_tuple);
                }
                --shared_.clients_waiting;
                // Goes back to the loop condition, because the pause may have ended through
                // stopping.
                continue;
            }
            // Renews after 300 s, well within a token's 900 s, so an expired token does not turn
            // up as a failure. After a failed handshake the condition still holds and the next
            // turn tries again.
            if (token_.empty() || Clock::now() > token_renewal_) co_await handshake();
            // Rare ones: a tiny discovery about once per client and two minutes at the default
            // pace, and a spare handshake five times as often (a page makes one per quarter
            // hour; every token lives its 900 seconds in the bridge's memory).
            const double draw = unit(random_);
            // With 25 ms of thinking a client makes at most 40 requests a second, 4800 in two
            // minutes. The first range, 0.0002 wide, then gives about one tiny discovery, and the
            // second, 0.001 wide, about five handshakes.
            const std::string name = draw < 0.0002   ? "POST /discover tiny"
                                     : draw < 0.0012 ? "POST handshake"
                                                     : routes[pick(random_)].name;
            co_await one(name);
            // The pause comes after the answer, so a slower bridge also gets fewer requests.
            timer.expires_after(std::chrono::milliseconds(shared_.options.think_ms));
            co_await timer.async_wait(use_tuple);
        }
    }

private:
    asio::awaitable<void> handshake() {
        auto a = co_await exchange(stream_, make_request(http::verb::post, "/session/handshake"));
        auto value = a.transport_ok && a.status == 200 ? parsed(a.body) : std::nullopt;
        // The type and the length of the token are checked before it is used, so a malformed
        // answer counts as a failed handshake and the old token stays.
        if (value && value->is_object() && value->as_object().contains("token") &&
            value->as_object().at("token").is_string() && value->as_object().at("token").as_string().size() == 64) {
            token_ = std::string(value->as_object().at("token").as_string());
            token_renewal_ = Clock::now() + 300s;
            shared_.tally.count("POST handshake", Outcome::ok, {});
        } else {
            shared_.tally.count("POST handshake", Outcome::failure, describe(a));
        }
    }

    asio::awaitable<void> one(const std::string& name) {
        const std::string device = std::string("/devices/") + device_id;
        // Read before the request goes out, and once more after the answer, so that the span
        // covers every adb run made for it.
        const long started = uptime_ticks();
        Answer a;
        // handshake() tallies its own result, since run() calls it directly as well; returning
        // here keeps it from being counted twice.
        if (name == "POST handshake") co_return co_await handshake();
        if (name == "GET /health") a = co_await exchange(stream_, make_request(http::verb::get, "/health", {}, false));
        else if (name == "HEAD /health") a = co_await exchange(stream_, make_request(http::verb::head, "/health", {}, false));
        else if (name == "GET /devices") a = co_await exchange(stream_, make_request(http::verb::get, "/devices", token_));
        else if (name == "POST connect")
            a = co_await exchange(stream_, with_json(make_request(http::verb::post, device + "/connect", token_),
                                                     R"({"id":"vq72-usb-SER1","serial":"SER1"})"));
        else if (name == "POST disconnect") a = co_await exchange(stream_, make_request(http::verb::post, device + "/disconnect", token_));
        else if (name == "GET packages") a = co_await exchange(stream_, make_request(http::verb::get, device + "/packages", token_));
        else if (name == "GET firmware") a = co_await exchange(stream_, make_request(http::verb::get, device + "/firmware", token_));
        else if (name == "GET startup/logs") a = co_await exchange(stream_, make_request(http::verb::get, device + "/startup/logs", token_));
        else if (name == "OPTIONS preflight" || name == "OPTIONS bad header") {
            // Both preflights are the same but for one requested header: x-soak must be refused,
            // while authorization must be allowed.
            auto r = make_request(http::verb::options, "/devices");
            r.set(http::field::access_control_request_method, "POST");
            r.set(http::field::access_control_request_headers,
                  name == "OPTIONS preflight" ? "content-type, authorization" : "content-type, x-soak");
            r.set("access-control-request-private-network", "true");
            a = co_await exchange(stream_, std::move(r));
        } else if (name == "GET unknown (404)") a = co_await exchange(stream_, make_request(http::verb::get, "/devices/", token_));
        else if (name == "PUT /health (405)") a = co_await exchange(stream_, make_request(http::verb::put, "/health", {}, false));
        else if (name == "GET /devices bad token")
            a = co_await exchange(stream_, make_request(http::verb::get, "/devices", std::string(64, 'f')));
        else if (name == "GET /devices no token") a = co_await exchange(stream_, make_request(http::verb::get, "/devices"));
        else if (name == "GET /health bad host") {
            auto r = make_request(http::verb::get, "/health", {}, false);
            // The right port under another name: the bridge is to refuse by the Host header,
            // though the connection itself is the same as for other requests.
            r.set(http::field::host, "localhost:38950");
            a = co_await exchange(stream_, std::move(r));
        } else if (name == "GET /devices bad origin") {
            auto r = make_request(http::verb::get, "/devices", token_);
            r.set(http::field::origin, "http://evil.example");
            a = co_await exchange(stream_, std::move(r));
        } else if (name == "GET /ws bad token") {
            // A complete upgrade request made by hand, so that the refusal comes back as an
            // ordinary HTTP answer that exchange() can read.
            auto r = make_request(http::verb::get, "/ws?token=" + std::string(64, '0'));
            r.set(http::field::upgrade, "websocket");
            r.set(http::field::connection, "Upgrade");
            r.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
            r.set(http::field::sec_websocket_version, "13");
            a = co_await exchange(stream_, std::move(r));
        } else if (name == "POST /symcon bad body") {
            // Steps through the three bad bodies. The number is raised before the request and left
            // alone until judge() has read it, so the expected status belongs to the body sent.
            // Both catalog routes share it, which mixes the variants between them.
            body_variant_ = (body_variant_ + 1) % 3;
            a = co_await exchange(stream_, bad_body("/symcon/catalog"));
        } else if (name == "POST /openccu bad body") {
            body_variant_ = (body_variant_ + 1) % 3;
            a = co_await exchange(stream_, bad_body("/openccu/catalog"));
        } else if (name == "POST /discover bad")
            a = co_await exchange(stream_, with_json(make_request(http::verb::post, "/discover", token_),
                                                     R"({"source":"NOPE","subnetPrefix":"10.0.0","from":1,"to":2})"));
        else if (name == "POST /discover tiny")
            a = co_await exchange(stream_, with_json(make_request(http::verb::post, "/discover", token_),
                                                     R"({"source":"ROKU","subnetPrefix":"10.0.0","from":1,"to":1})"), 90s);
        const long ended = uptime_ticks();
        // Without a whole answer there is nothing to judge, and the transport error itself is the
        // reason.
        auto judged = a.transport_ok ? judge(name, a, solidly_ready(started, ended)) : failure(a.error);
        if (judged.outcome == Outcome::failure && judged.why.empty()) judged.why = describe(a);
        shared_.tally.count(name, judged.outcome, judged.why);
    }

    Request bad_body(const std::string& target) {
        auto r = make_request(http::verb::post, target, token_);
        // The order of the cases must match the array of expected statuses in judge().
        switch (body_variant_) {
            case 0: return with_json(std::move(r), "{\"host\":", "application/json");  // not JSON: 400
            case 1: return with_json(std::move(r), "{}", "text/plain");                  // 415
            default: return with_json(std::move(r), "[1,2,3,4,5,6,7]", "application/json");  // wrong shape: 422
        }
    }

    // Decides whether the answer is one the route may give. ready tells that the device was surely
    // ready during the whole request, which rules out refusals that blame the device; when it is
    // false, both success and such a refusal are accepted.
    Judged judge(const std::string& name, const Answer& a, bool ready) {
        const bool cors = a.allow_origin == origin;
        if (name == "GET /health" || name == "HEAD /health") {
            if (a.status != 200) return failure({});
            // The status line is all a HEAD answer shows, so the JSON checks below are for GET
            // alone.
            if (name == "HEAD /health") return a.body.empty() ? ok() : failure("HEAD with a body");
            auto v = parsed(a.body);
            if (!v || !v->is_object() || !v->as_object().contains("bridgeRunning") ||
                v->as_object().at("bridgeRunning") != json::value(true) ||
                v->as_object().at("adbAvailable") != json::value(true) || v->as_object().at("version") != "0.2.1")
                return failure("health body");
            return ok();
        }
        if (name == "GET /devices") {
            // The device list must answer 200 in each phase of the cycle; a missing or
            // unauthorized device shows in its state and not in the status.
            if (a.status != 200 || !cors) return failure({});
            auto v = parsed(a.body);
            if (!v || !v->is_object() || !v->as_object().contains("state")) return failure("devices body");
            // Checked only for a solidly ready span, since at the edges the state may rightly lag
            // behind.
            if (ready && v->as_object().at("state") != "ready") return failure("not ready while the device was: " + a.body.substr(0, 120));
            return ok();
        }
        if (name == "POST connect") {
            if (a.status == 200) return a.body.find("\"status\":\"selected\"") != std::string::npos ? ok() : failure({});
            // With the device solidly ready this same refusal falls through to a failure.
            if (!ready && a.status == 409 && a.body == "Selected VQ72 is not ready over USB") return refusal();
            return failure({});
        }
        if (name == "POST disconnect") {
            if (a.status == 200) return a.body.find("\"status\":\"released\"") != std::string::npos ? ok() : failure({});
            // Accepted in any phase: the selection is shared, so another client may have released
            // it first.
            if (a.status == 409 && a.body == "No VQ72 session is selected") return refusal();
            return failure({});
        }
        if (name == "GET packages") {
            if (a.status == 200) {
                auto v = parsed(a.body);
                // The count of 4 is the number of packages the listing must hold, so it changes
                // together with the fake adb's package list.
                if (!v || !v->is_object() || v->as_object().at("deviceId") != device_id ||
                    v->as_object().at("packages").as_array().size() != 4)
                    return failure("packages body");
                return ok();
            }
            return is_device_refusal(a, ready, {"Could not list packages on selected VQ72"}) ? refusal() : failure({});
        }
        if (name == "GET firmware") {
            // Compares the whole body, so an extra field or a space counts as a failure.
            if (a.status == 200) return a.body == std::string(R"({"build":")") + firmware_build + "\"}" ? ok() : failure({});
            return is_device_refusal(a, ready, {"Could not read VQ72 firmware. Reconnect and try again."}) ? refusal()
                                                                                                           : failure({});
        }
        if (name == "GET startup/logs") {
            if (a.status == 200) return a.body.find("soak log line") != std::string::npos ? ok() : failure({});
            return is_device_refusal(a, ready, {"502"}) ? refusal() : failure({});
        }
        if (name == "OPTIONS preflight")
            return a.status == 204 && cors && a.body.empty() ? ok() : failure({});
        // A refused preflight must not carry Access-Control-Allow-Origin, or the browser could
        // take it for permission.
        if (name == "OPTIONS bad header")
            return a.status == 403 && a.body == "Forbidden bridge CORS header" && a.allow_origin.empty() ? refusal() : failure({});
        if (name == "GET unknown (404)") return a.status == 404 && a.body.empty() ? refusal() : failure({});
        if (name == "PUT /health (405)") return a.status == 405 ? refusal() : failure({});
        // The refusal must still name the allowed origin; without that header a web page could not
        // read the status and learn that it needs a new token.
        if (name == "GET /devices bad token")
            return a.status == 401 && a.body == "Invalid bridge session token" && cors ? refusal() : failure({});
        if (name == "GET /devices no token")
            return a.status == 401 && a.body == "Missing bridge session token" ? refusal() : failure({});
        if (name == "GET /health bad host") return a.status == 403 && a.body == "Forbidden bridge host" ? refusal() : failure({});
        if (name == "GET /devices bad origin")
            return a.status == 403 && a.body == "Forbidden bridge origin" ? refusal() : failure({});
        if (name == "GET /ws bad token") return a.status == 401 && a.body == "Invalid bridge session token" ? refusal() : failure({});
        if (name == "POST /symcon bad body" || name == "POST /openccu bad body") {
            // In the order of bad_body(): broken JSON, wrong content type, wrong shape.
            const unsigned wanted[] = {400, 415, 422};
            return a.status == wanted[body_variant_] ? refusal() : failure({});
        }
        if (name == "POST /discover bad") return a.status == 400 && a.body == "Unsupported discovery source" ? refusal() : failure({});
        if (name == "POST /discover tiny") return a.status == 200 && parsed(a.body) && parsed(a.body)->is_array() ? ok() : failure({});
        return failure("unjudged route");
    }

    Shared& shared_;
    std::mt19937 random_;
    // Empty while there is no open connection; exchange() fills and empties it.
    std::optional<beast::tcp_stream> stream_;
    std::string token_;
    Clock::time_point token_renewal_;
    unsigned body_variant_ = 0;
};

// ---- WebSocket subscribers -------------------------------------------------------------------

struct Subscriber {
    // The count and the hash run on over a new subscription, so a stream that missed frames in
    // between disagrees with the others at the end.
    std::size_t frames = 0;
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a over every frame, in order
    bool open = false;
};

// Returns what is wrong with a frame, or an empty text when it is as expected.
std::string frame_problem(const std::string& text) {
    // More than a matter of style: subscribe() cuts the event type out of the text right behind
    // these nine characters.
    if (text.rfind("{\"type\":\"", 0) != 0) return "type is not the first key";
    auto v = parsed(text);
    if (!v || !v->is_object()) return "not a JSON object";
    const auto& o = v->as_object();
    const auto type = o.at("type").as_string();
    if (type == "device.attached" || type == "device.stateChanged") {
        if (!o.contains("device") || !o.at("device").is_object() || o.at("device").as_object().at("id") != device_id)
            return "device event without the device";
    } else if (type == "device.detached") {
        // A detached event carries the id and the serial itself, as there is no device object any
        // more.
        if (o.at("deviceId") != device_id || o.at("serial") != "SER1") return "detached event of another device";
    } else if (type != "session.connected" && type != "session.disconnected") {
        return "unknown event type";
    }
    return {};
}

// Holds one event stream and checks its frames until the run stops. A stream that ends is opened
// again, while a failed connect or handshake ends the task for good.
asio::awaitable<void> subscribe(Shared& shared, Subscriber& me, std::string token) {
    auto& streams = shared.streams;
    while (!shared.stopping) {
        websocket::stream<beast::tcp_stream> ws{co_await asio::this_coro::executor};
        // One limit for the connect and the handshake together.
        beast::get_lowest_layer(ws).expires_after(10s);
        auto [cec] = co_await beast::get_lowest_layer(ws).async_connect(bridge_endpoint, use_tuple);
        // The subscriber then stays closed, so fewer streams are open at the quiet end than were
        // asked for, and the goal is missed.
        if (cec) co_return;
        // Adds the Origin header to the upgrade request, as a browser would; the library does not
        // send one by itself.
        ws.set_option(websocket::stream_base::decorator([](websocket::request_type& r) {
            r.set(http::field::origin, origin);
        }));
        auto [hec] = co_await ws.async_handshake(host, "/ws?token=" + token, use_tuple);
        if (hec) {
            std::lock_guard lock(streams.mutex);
            streams.bad_examples.push_back("handshake: " + hec.message());
            // Counted as a bad frame so that a refused subscription fails the run.
            ++streams.bad_frames;
            co_return;
        }
        // Events may be far apart, so a quiet stream must not run into the handshake's time limit.
        beast::get_lowest_layer(ws).expires_never();
        me.open = true;
        ++streams.opened;
        for (;;) {
            beast::flat_buffer buffer;
            auto [rec, n] = co_await ws.async_read(buffer, use_tuple);
            if (rec) break;
            const auto text = beast::buffers_to_string(buffer.data());
            ++me.frames;
            // Each byte is mixed in before the multiplication, so the result depends on the order
            // too: the same frames in another order give, in practice, another hash.
            for (unsigned char c : text) me.hash = (me.hash ^ c) * 1099511628211ull;
            ++streams.frames;
            auto problem = ws.got_text() ? frame_problem(text) : std::string("not a text frame");
            // Held to the end of the loop body, which has no co_await, so the lock is released
            // before the coroutine can be suspended.
            std::lock_guard lock(streams.mutex);
            if (problem.empty()) {
                // The type begins at position 9 and ends at the next quote. In
                // {"type":"session.connected" that quote is at 26, so 26 - 9 = 17 characters are
                // taken.
                const auto type = text.substr(9, text.find('"', 9) - 9);
                ++streams.by_type[type];
            } else {
                ++streams.bad_frames;
                if (streams.bad_examples.size() < 10) streams.bad_examples.push_back(problem + ": " + text.substr(0, 100));
            }
        }
        me.open = false;
        // A stream that ends because the run is over is not held against the bridge.
        if (shared.stopping) co_return;
        // The bridge ended the stream (only a lag does that): count it and subscribe again.
        ++streams.ended;
    }
}

// ---- /proc figures ---------------------------------------------------------------------------

// resources_of(), read again when a process that it walks ends in the middle of its reading (the
// fixture's reading of /proc/PID/stat then throws).
orvessa::testing::ProcessResources resources(long pid) {
    for (int attempt = 0;; ++attempt) {
        try {
            return orvessa::testing::resources_of(static_cast<pid_t>(pid));
        } catch (const std::exception&) {
            // Attempts are numbered from 0, so the 21st failure in a row is passed on. By then the
            // process itself has probably gone.
            if (attempt == 20) throw;
        }
    }
}

struct Figures {
    std::size_t fds = 0, threads = 0, children = 0, zombies = 0, rss_kib = 0;
};

// The resting figures: the least of several readings a little apart, so that an adb child of
// the monitor's poll, caught at one instant, does not count. VmRSS is the last reading.
Figures resting(long pid) {
    // The minima start at the largest value so that the first reading replaces them.
    Figures f{SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX, 0};
    // Six readings, each followed by 200 ms, take about 1.2 s. Child counts of 1, 0, 1, 1, 0, 1
    // give 0, while a child that stays gives 1.
    for (int i = 0; i < 6; ++i) {
        const auto r = resources(pid);
        f.fds = std::min(f.fds, r.open_descriptors);
        f.threads = std::min(f.threads, r.threads);
        f.children = std::min(f.children, r.children.size());
        f.zombies = std::min(f.zombies, r.zombies);
        f.rss_kib = r.resident_kib;
        std::this_thread::sleep_for(200ms);
    }
    return f;
}

// Processor time (user + system) of `pid`, in clock ticks.
long cpu_ticks(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself contain spaces or parentheses.
    // Counting therefore starts behind the last ")" and the space after it.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    // Behind the name come the fields from number 3, the state, to number 13: eleven to skip.
    // Numbers 14 and 15 are the user and the system time.
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    long user = 0, system = 0;
    fields >> user >> system;
    return user + system;
}

// Signal 0 delivers nothing; the call just tells whether the process can be signalled.
bool alive(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

// With on, returns when every client is parked between requests, or after 120 s. With off, returns
// at once and the clients go on by themselves within about 20 ms.
void pause_clients(Shared& shared, bool on) {
    shared.paused = on;
    if (!on) return;
    // Longer than the 90 s that the slowest request, the tiny discovery, may take, so a client in
    // the middle of one can still finish.
    const auto limit = Clock::now() + 120s;
    while (shared.clients_waiting < shared.options.clients && Clock::now() < limit) std::this_thread::sleep_for(10ms);
}

// ---- idle connections ------------------------------------------------------------------------

// /health on a fresh connection, as a command-line client asks it: its latency in
// microseconds, or -1 when it was not answered 200, with adb available, within `limit`.
double health_latency_us(std::chrono::seconds limit = 10s) {
    asio::io_context io;
    std::optional<beast::tcp_stream> stream;
    Answer answer;
    // The clock starts before the connect, so the latency includes setting up the connection and
    // the wait until the bridge accepts it.
    const auto start = Clock::now();
    auto ask = [&]() -> asio::awaitable<void> {
        auto request = make_request(http::verb::get, "/health", {}, false);
        // Asks the bridge to close after the answer, so the probes do not pile up open
        // connections.
        request.keep_alive(false);
        answer = co_await exchange(stream, std::move(request), limit);
    };
    asio::co_spawn(io, ask(), asio::detached);
    // Returns when the coroutine has ended; only then is the answer filled in.
    io.run();
    // The health probe runs adb: an answer without it (no descriptor left for its pipes, say)
    // does not count.
    if (!answer.transport_ok || answer.status != 200 || answer.body.find("\"adbAvailable\":true") == std::string::npos)
        return -1;
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

struct Latencies {
    std::size_t asked = 0, answered = 0;
    double p50 = 0, max = 0;
};

// Asks one after another, so the probes do not slow each other. Unanswered ones count in asked but
// not in the latencies.
Latencies time_health(std::size_t count, std::chrono::seconds limit = 10s) {
    Latencies l;
    std::vector<double> us;
    for (std::size_t i = 0; i < count; ++i) {
        ++l.asked;
        const double t = health_latency_us(limit);
        if (t >= 0) us.push_back(t);
    }
    l.answered = us.size();
    if (!us.empty()) {
        std::ranges::sort(us);
        // For an even count this is the upper of the two middle values: index 25 of 50, index 2 of
        // 5. Without a single answer both figures stay 0.
        l.p50 = us[us.size() / 2];
        l.max = us.back();
    }
    return l;
}

// Opens `count` connections and keeps them, sending nothing. Connects that fail are counted.
struct IdleSet {
    // Not run by anyone: the sockets need a context to exist, but no asynchronous operation is
    // started on them. It is declared before them so that it outlives them.
    asio::io_context io;
    std::vector<tcp::socket> sockets;
    std::size_t failed = 0;
    explicit IdleSet(std::size_t count) {
        sockets.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            tcp::socket s{io};
            boost::system::error_code ec;
            s.open(tcp::v4(), ec);
            if (!ec) {
                // Non-blocking connect: the handshake completes in the kernel even while the
                // bridge has not accepted the connection yet.
                s.non_blocking(true);
                s.connect(bridge_endpoint, ec);
                // A connect still on its way counts as opened, so the number of sockets is that of
                // connects started and not of those the bridge has accepted.
                if (ec == asio::error::in_progress || ec == asio::error::would_block) ec = {};
            }
            if (ec) {
                // The socket that failed closes at the end of this turn, and the remaining ones
                // are still tried.
                ++failed;
                continue;
            }
            sockets.push_back(std::move(s));
        }
    }
};

void raise_descriptor_limit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // The soft limit may be raised up to the hard one without privileges. The default soft limit
    // is often far below the thousands of sockets held here.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Waits until the bridge holds at least `fds` descriptors or `limit` passes; returns its count.
std::size_t wait_for_descriptors(long pid, std::size_t fds, std::chrono::seconds limit) {
    // Running out of time is no error here: the last count is returned, and the caller prints it.
    const auto end = Clock::now() + limit;
    std::size_t now = 0;
    while (Clock::now() < end) {
        now = resources(pid).open_descriptors;
        if (now >= fds) break;
        std::this_thread::sleep_for(100ms);
    }
    return now;
}

// Raises this process's descriptor limit and waits, at most 15 s, until the bridge answers /health.
void prepare_for_bridge() {
    raise_descriptor_limit();
    const auto start = Clock::now();
    // A probe counts only when adb is available as well, so the measurements start with a bridge
    // that is fully working.
    while (health_latency_us(2s) < 0) {
        if (Clock::now() - start > 15s) throw std::runtime_error("bridge not answering");
        std::this_thread::sleep_for(100ms);
    }
}

// Compares the bridge before and while it holds the idle connections, then probes /health. The
// connections stay open until the function returns, so the probes meet a bridge that is still
// full.
int fd_limit_check(const Options& o) {
    prepare_for_bridge();
    const auto before = resources(o.pid);
    IdleSet idle(o.fd_limit_check);
    // Gives the bridge time to accept what it can before its descriptors are counted.
    std::this_thread::sleep_for(3s);
    const auto held = resources(o.pid);
    // A bridge that keeps retrying a failing accept without a pause would show close to 3 s of
    // processor time in these 3 s; one that waits shows close to none.
    const long cpu0 = cpu_ticks(o.pid);
    std::this_thread::sleep_for(3s);
    const long cpu1 = cpu_ticks(o.pid);
    const auto health = time_health(5, 5s);
    const long hz = ::sysconf(_SC_CLK_TCK);
    std::printf("fd-limit: %zu idle connections opened (%zu failed); bridge fds %zu -> %zu; "
                "processor time while held %.2f s in 3 s; /health answered %zu of %zu (p50 %.0f us, max %.0f us); "
                "bridge %s\n",
                idle.sockets.size(), idle.failed, before.open_descriptors, held.open_descriptors,
                double(cpu1 - cpu0) / hz, health.answered, health.asked, health.p50, health.max,
                alive(o.pid) ? "alive" : "GONE");
    // The exit status rests on the bridge being alive and on all five probes being answered; the
    // processor time is only printed.
    return alive(o.pid) && health.answered == health.asked ? 0 : 1;
}

// ---- the soak --------------------------------------------------------------------------------

std::string token_for_streams() {
    std::optional<beast::tcp_stream> stream;
    asio::io_context io;
    std::optional<Answer> answer;
    auto get = [&]() -> asio::awaitable<void> {
        answer = co_await exchange(stream, make_request(http::verb::post, "/session/handshake"));
    };
    asio::co_spawn(io, get(), asio::detached);
    io.run();
    auto v = answer && answer->status == 200 ? parsed(answer->body) : std::nullopt;
    // A refused or broken handshake ends the run here, since no subscriber could open a stream
    // without the token.
    if (!v) throw std::runtime_error("handshake failed: " + (answer ? describe(*answer) : std::string("none")));
    return std::string(v->as_object().at("token").as_string());
}

void print_figures(const char* label, const Figures& f) {
    std::printf("%-8s fds %zu, threads %zu, children %zu, zombies %zu, VmRSS %zu KiB\n", label, f.fds, f.threads,
                f.children, f.zombies, f.rss_kib);
}

// Runs the phases in a fixed order: readings at rest, load and warm-up, readings with the clients
// paused, the main load, the same readings again, a quiet end that compares the streams, and the
// idle connections last. Each comparison needs its two readings taken under the same conditions,
// so moving a phase changes what the figures mean.
int soak(const Options& o) {
    // Taken before the preparations, so the minutes asked for include the warm-up.
    const auto started = Clock::now();
    prepare_for_bridge();
    const Figures idle_start = resting(o.pid);

    Shared shared;
    shared.options = o;
    auto io = std::make_unique<asio::io_context>();
    // All subscribers share this one token, and a new subscription uses it again.
    const std::string token = token_for_streams();
    // Sized once and not grown while the load runs, because each task keeps a reference to its
    // element.
    std::vector<Subscriber> subscribers(o.subscribers);
    // Four threads run the load: each task on a strand of its own, so that its socket, its
    // timer and its coroutine never run on two threads at once.
    for (auto& s : subscribers) asio::co_spawn(asio::make_strand(*io), subscribe(shared, s, token), asio::detached);
    std::vector<std::unique_ptr<Client>> clients;
    for (std::size_t i = 0; i < o.clients; ++i) {
        // Each client lives on the heap, so its address stays the same while the vector grows
        // under tasks already started.
        clients.push_back(std::make_unique<Client>(shared, 1000u + static_cast<unsigned>(i)));
        asio::co_spawn(asio::make_strand(*io), clients.back()->run(), asio::detached);
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&io] { io->run(); });

    // Monitor: a zombie seen in two readings one second apart is one the bridge did not reap.
    // It is the same process in both (compared by pid), not two short-lived zombies of the
    // many children that the load starts and the bridge reaps at once.
    std::atomic<bool> monitor_stop{false};
    // Plain counters: the monitor thread alone writes them, and they are read after it was joined.
    std::size_t lingering_zombie_readings = 0, max_children = 0, readings = 0;
    std::thread monitor([&] {
        std::vector<pid_t> previous_zombies;
        while (!monitor_stop) {
            const auto r = resources(o.pid);
            ++readings;
            max_children = std::max(max_children, r.children.size());
            const bool lingering = std::ranges::any_of(
                r.zombie_pids, [&](pid_t z) { return std::ranges::find(previous_zombies, z) != previous_zombies.end(); });
            if (lingering) ++lingering_zombie_readings;
            previous_zombies = r.zombie_pids;
            // Sleeps a second in tenths, so that the end of the run does not have to wait for a
            // whole one.
            for (int i = 0; i < 10 && !monitor_stop; ++i) std::this_thread::sleep_for(100ms);
        }
    });

    const double total_s = o.minutes * 60;
    // A sixth of the run, at most 60 s: 30 minutes give 60 s, 3 minutes give 30 s.
    const auto warmup = std::chrono::duration<double>(std::min(60.0, total_s / 6));
    std::this_thread::sleep_for(warmup);
    // The first reading comes after the warm-up, so that memory and threads the bridge takes once
    // under its first load do not look like growth.
    pause_clients(shared, true);
    const Figures before = resting(o.pid);
    // Taken while the clients are paused; subtracted at the end to tell how many frames came after
    // the warm-up.
    const auto frames_at_before = shared.streams.frames.load();
    pause_clients(shared, false);
    std::printf("warm-up %.0f s done; subscribers open %zu of %zu\n", warmup.count(), shared.streams.opened.load(),
                o.subscribers);
    std::fflush(stdout);

    const auto end = started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(total_s));
    // Stops early when the bridge is gone, as further load would only add failures.
    while (Clock::now() < end && alive(o.pid)) {
        // The last sleep is cut to the time that is left, so the run does not overshoot its end by
        // up to a minute.
        std::this_thread::sleep_for(std::min<Clock::duration>(60s, end - Clock::now()));
        if (Clock::now() < end)
            std::printf("  %.0f min: %zu failures so far, %zu frames\n",
                        std::chrono::duration<double>(Clock::now() - started).count() / 60, shared.tally.failures(),
                        shared.streams.frames.load());
        std::fflush(stdout);
    }

    // The clients stay paused from here on. The reading below thus matches the earlier one: no
    // requests under way, but the subscribers still connected.
    pause_clients(shared, true);
    const Figures after = resting(o.pid);
    // Quiet end: hold the device gone, let the monitor publish its last events, then every
    // stream must have received exactly the same frames.
    std::ofstream(o.adb_dir + "/gone").put('\n');
    std::this_thread::sleep_for(6s);
    std::size_t open_streams = 0, agreeing = 0;
    const Subscriber* reference = nullptr;
    for (const auto& s : subscribers) {
        if (!s.open) continue;
        ++open_streams;
        // The first open stream is the measure for the others; it agrees with itself, so one open
        // stream alone gives 1 of 1.
        if (!reference) reference = &s;
        if (s.frames == reference->frames && s.hash == reference->hash) ++agreeing;
    }
    // Set before the tasks are torn down, so that streams ending now are not counted as ended by
    // the bridge.
    shared.stopping = true;
    monitor_stop = true;
    // After this the monitor's counters can be read without a lock.
    monitor.join();
    // Stopping the io_context and destroying it destroys the tasks, which closes every stream
    // and client connection.
    io->stop();
    for (auto& t : threads) t.join();
    io.reset();
    clients.clear();
    subscribers.clear();
    // Noted right after the load, so the verdict tells whether the bridge survived the soak
    // itself.
    const bool bridge_alive = alive(o.pid);

    std::printf("\n== requests by route and outcome (%.1f min, %zu clients, think %u ms) ==\n", o.minutes, o.clients,
                o.think_ms);
    shared.tally.print();
    std::printf("\n== WebSocket ==\n");
    std::printf("subscribers %zu, streams opened %zu, streams ended by the bridge %zu, frames received %zu "
                "(%zu after warm-up), bad frames %zu\n",
                o.subscribers, shared.streams.opened.load(), shared.streams.ended.load(), shared.streams.frames.load(),
                shared.streams.frames.load() - frames_at_before, shared.streams.bad_frames.load());
    {
        std::lock_guard lock(shared.streams.mutex);
        for (const auto& [type, n] : shared.streams.by_type) std::printf("  %-22s %zu\n", type.c_str(), n);
        for (const auto& b : shared.streams.bad_examples) std::printf("  bad: %s\n", b.c_str());
    }
    std::printf("streams open at the quiet end %zu; of them identical in count and order to the first %zu "
                "(%zu frames each)\n",
                open_streams, agreeing, reference ? reference->frames : 0);

    std::printf("\n== bridge process (pid %ld) ==\n", o.pid);
    print_figures("start", idle_start);
    print_figures("before", before);
    print_figures("after", after);
    // Relative to the reading after the warm-up: from 50000 to 52000 KiB is +4.0 %. A first
    // reading of 0 gives 0 and avoids dividing by it.
    const double rss_change = before.rss_kib ? 100.0 * (double(after.rss_kib) - double(before.rss_kib)) / before.rss_kib : 0;
    std::printf("RSS change after warm-up %+.1f %%; readings %zu, most children at once %zu, readings with a "
                "lingering zombie %zu; bridge %s\n",
                rss_change, readings, max_children, lingering_zombie_readings, bridge_alive ? "alive" : "GONE");

    // The bridge never reads a stream, so it notices that a subscriber left at its next write
    // that fails: let the device flap again for a while, then every descriptor of the run must
    // be back.
    std::filesystem::remove(o.adb_dir + "/gone");
    // A little more than one cycle of 12 s, so the device changes its state and the bridge has
    // events to write to the streams that are gone.
    std::this_thread::sleep_for(13s);
    const Figures closed = resting(o.pid);
    print_figures("closed", closed);
    std::printf("(all clients and subscribers gone, one device cycle later)\n");

    // Idle connections: /health on fresh connections without and with them.
    std::printf("\n== idle connections ==\n");
    // Measured before any idle connection exists; it is what the later latencies are compared
    // with.
    const auto without = time_health(50);
    std::size_t held_fds = 0, opened = 0, failed = 0;
    long cpu_held = 0;
    Latencies with{};
    {
        // Lives to the end of this block, which closes the connections before the released figures
        // are read.
        IdleSet idle(o.idle);
        opened = idle.sockets.size();
        failed = idle.failed;
        // The target is the count at rest plus one per connection: 30 and 10000 give 10030. If the
        // bridge holds fewer, the wait ends after 60 s with what was reached.
        held_fds = wait_for_descriptors(o.pid, closed.fds + opened, 60s);
        // Read once the connections have been taken in, so the cost of accepting them is left out
        // as far as possible.
        const long cpu0 = cpu_ticks(o.pid);
        std::this_thread::sleep_for(2s);
        cpu_held = cpu_ticks(o.pid) - cpu0;
        with = time_health(50);
    }
    // Gives the bridge time to notice that the connections were closed.
    std::this_thread::sleep_for(2s);
    const Figures released = resting(o.pid);
    const long hz = ::sysconf(_SC_CLK_TCK);
    std::printf("idle connections held %zu (%zu failed to open); bridge fds %zu -> %zu held -> %zu released\n", opened,
                failed, closed.fds, held_fds, released.fds);
    std::printf("/health without idle connections: %zu of %zu answered, p50 %.0f us, max %.0f us\n", without.answered,
                without.asked, without.p50, without.max);
    std::printf("/health with %zu idle connections: %zu of %zu answered, p50 %.0f us, max %.0f us; bridge processor "
                "time while holding them idle %.2f s in 2 s\n",
                opened, with.answered, with.asked, with.p50, with.max, double(cpu_held) / hz);
    print_figures("end", released);

    const std::size_t failures = shared.tally.failures();
    // Asks for equal counts and allows no margin. This works because both readings are minima
    // taken with the clients paused, so short-lived adb children drop out.
    const bool flat = after.fds == before.fds && after.threads == before.threads && after.children == before.children;
    // Covers more than the goals line spells out: streams ended by the bridge, bad frames,
    // lingering zombies, a bridge that is gone and subscribers that are not open also make the run
    // fail.
    const bool ok = failures == 0 && shared.streams.bad_frames == 0 && shared.streams.ended == 0 && flat &&
                    after.zombies == 0 && lingering_zombie_readings == 0 && std::abs(rss_change) <= 10 &&
                    bridge_alive && agreeing == open_streams && open_streams == o.subscribers &&
                    with.answered == with.asked && without.answered == without.asked;
    std::printf("\ngoals: failures %zu (0) %s; fds/threads/children flat %s; zombies %zu (0); RSS within 10 %% %s; "
                "all streams agree %s; /health with idle connections %s => %s\n",
                failures, failures == 0 ? "met" : "MISSED", flat ? "met" : "MISSED", after.zombies,
                std::abs(rss_change) <= 10 ? "met" : "MISSED", agreeing == open_streams ? "met" : "MISSED",
                with.answered == with.asked ? "met" : "MISSED", ok ? "ALL MET" : "SOME MISSED");
    return ok ? 0 : 1;
}

}  // namespace

// Exit status 0 means that the goals were met, 1 that some were missed, and 2 that the run could
// not be carried out, for example because of a wrong option or a bridge that does not answer.
int main(int argc, char** argv) {
    try {
        const auto options = parse_options(argc, argv);
        return options.fd_limit_check ? fd_limit_check(options) : soak(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "soak_driver: %s\n", error.what());
        return 2;
    }
}
