// Load client of the fan-out benchmark. Holds many subscribers, publishes events one at a time
// and times when each subscriber receives each event.
//
//   fanout_client --mode bridge   --port 38950 --pid PID --frames-out FILE [options]
//   fanout_client --mode baseline --port P --control-port C --pid PID --frames-in FILE [options]
//
// bridge:   subscribers are WebSocket connections to GET /ws (handshake by Beast's client, then
//           the socket is read raw); events are published by alternating POST
//           /devices/{id}/connect and POST /devices/{id}/disconnect on one keep-alive connection.
//           The frame bytes of every event are saved to FILE.
// baseline: subscribers are plain TCP connections to the baseline server; event k is published
//           by poking it with the bytes of frame k saved by a bridge run.
//
// Options: --subscribers N (1000), --events E (400), --warmup W (10, not measured),
//          --gap-ms G (5, pause after every subscriber has an event), --receivers R (4 threads).
// Every subscriber must have event k before event k+1 is published, so no subscriber can lag.
// Latency of a receipt: its time minus the time just before the publishing request was
// written ("send" anchor), and minus the time its answer arrived ("answer" anchor). Events
// alternate: even ones select the device (the bridge runs adb before publishing), odd ones
// release it (no adb), so the send anchor of a release event is at most one request's handling
// before the publication; that handling is measured first, with nobody subscribed.
// Memory: VmRSS of PID before the subscribers connect and once they are connected and idle.
// Last line: "RESULT key=value ...".
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view host_header = "127.0.0.1:38950";
constexpr std::string_view origin_header = "http://127.0.0.1:8081";
// ready_device_id looks for this serial in the device list, and BridgePublisher sends it in the
// body of each select request.
constexpr std::string_view device_serial = "SER1";
// Together with max_events this bounds the receipt tables: a subscriber keeps 16 bytes per event
// (time and hash), so 10000 subscribers and 2000 events take 320 MB.
constexpr std::size_t max_subscribers = 10000;
constexpr std::size_t max_events = 2000;
// The wait for one event to reach all subscribers. A miss is counted and the run goes on, so a
// stalled server costs up to this long per event.
constexpr auto event_deadline = std::chrono::seconds(5);
constexpr std::size_t calibration_events = 40;  // even, so the device ends released

// The steady clock does not jump when the wall clock is set, so differences between two readings
// are usable as latencies. Senders and receivers are threads of this process and share it.
std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t h = 1469598103934665603ull;
    // The loop variable is unsigned so that bytes from 0x80 up are not sign-extended before the
    // xor. The product wraps modulo 2^64, and since each step feeds the next, the order of the
    // bytes counts as well as their values.
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

struct Options {
    std::string mode;
    std::uint16_t port = 38950;
    std::uint16_t control_port = 0;
    std::size_t subscribers = 1000;
    std::size_t events = 400;
    std::size_t warmup = 10;
    unsigned gap_ms = 5;
    unsigned receivers = 4;
    // The server's process, not ours: its memory is read from /proc, so it has to run on this
    // machine.
    long pid = 0;
    std::string frames_in, frames_out;
};

Options parse_options(int argc, char** argv) {
    Options o;
    // Options come in name and value pairs, hence the step of two.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view name = argv[i];
        std::string value = argv[i + 1];
        // Called only in the branches for numeric options, so file names and the mode are not
        // parsed as numbers. stoul throws on text that does not start with a number, and main
        // reports it.
        auto number = [&] { return std::stoul(value); };
        if (name == "--mode") o.mode = value;
        else if (name == "--port") o.port = static_cast<std::uint16_t>(number());
        else if (name == "--control-port") o.control_port = static_cast<std::uint16_t>(number());
        else if (name == "--subscribers") o.subscribers = number();
        else if (name == "--events") o.events = number();
        else if (name == "--warmup") o.warmup = number();
        else if (name == "--gap-ms") o.gap_ms = static_cast<unsigned>(number());
        else if (name == "--receivers") o.receivers = static_cast<unsigned>(number());
        else if (name == "--pid") o.pid = static_cast<long>(number());
        else if (name == "--frames-in") o.frames_in = value;
        else if (name == "--frames-out") o.frames_out = value;
        else throw std::runtime_error("unknown option " + std::string(name));
    }
    if (o.mode != "bridge" && o.mode != "baseline") throw std::runtime_error("--mode bridge|baseline");
    if (o.subscribers == 0 || o.subscribers > max_subscribers) throw std::runtime_error("--subscribers 1..10000");
    // Warm-up events count towards the limit because they take slots in the same per-event tables:
    // 400 events and 10 warm-up events need 410 slots.
    if (o.events == 0 || o.events + o.warmup > max_events) throw std::runtime_error("--events + --warmup <= 2000");
    if (o.receivers == 0 || o.receivers > 64) throw std::runtime_error("--receivers 1..64");
    if (o.gap_ms > 1000) throw std::runtime_error("--gap-ms 0..1000");
    if (o.pid <= 0) throw std::runtime_error("--pid of the server is required");
    if (o.mode == "baseline" && (o.control_port == 0 || o.frames_in.empty()))
        throw std::runtime_error("baseline needs --control-port and --frames-in");
    if (o.mode == "bridge" && o.frames_out.empty()) throw std::runtime_error("bridge needs --frames-out");
    return o;
}

long vm_rss_kib(long pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind with position 0 tests only the start of the line. stol then skips the blanks after
        // the colon and stops at the unit, so "VmRSS:    5120 kB" gives 5120.
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    throw std::runtime_error("no VmRSS for pid " + std::to_string(pid));
}

tcp::endpoint loopback(std::uint16_t port) { return {asio::ip::address_v4::loopback(), port}; }

// Connects, retrying for a bounded time while the server starts.
tcp::socket connect_when_ready(asio::io_context& io, std::uint16_t port) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
        // A new socket for each attempt, since one whose connect failed is not reliably usable for
        // another try.
        tcp::socket socket(io);
        boost::system::error_code ec;
        socket.connect(loopback(port), ec);
        if (!ec) {
            // Without this, Nagle's algorithm could hold back a small write until earlier data is
            // acknowledged, and that delay would show up in the measured round trips.
            socket.set_option(tcp::no_delay(true));
            return socket;
        }
        // Checked after a failed attempt, so at least one connect is tried, and the message
        // carries the latest error.
        if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error("server not reachable: " + ec.message());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// ---- subscribers: raw sockets read by a few epoll threads -----------------------------------

struct Subscriber {
    int fd = -1;
    // Bytes received but not yet taken as frames. A frame cut off by the end of a read waits here
    // for the rest.
    std::string pending;
    // Also the number of the next event: frames carry no event number that is read here, so the
    // nth session frame is taken as event n. This works because the publisher waits for each event
    // before sending the next.
    std::size_t taken = 0;             // session events received so far
    // Stays at -1 where the event did not arrive; its size fixes how many session frames are
    // recorded.
    std::vector<std::int64_t> at;      // receipt time of event k
    std::vector<std::uint64_t> hash;   // hash of the frame bytes of event k
};

// Counts how many subscribers hold each event and lets the publishing thread sleep until all do.
// It also keeps one copy of each event's frame, taken from the first subscriber. The tables are
// sized once, as a vector of atomics cannot be grown.
class Receipts {
public:
    Receipts(std::size_t subscribers, std::size_t events)
        : subscribers_(subscribers), counts_(events), samples_(events) {}

    // Called by a receiver thread for each session frame.
    void record(std::size_t k, bool first_subscriber, std::string_view frame) {
        // Written by the one thread that reads the first subscriber, and before the count goes up.
        // A thread that has seen the full count therefore also sees the finished sample, without
        // taking the lock.
        if (first_subscriber) samples_[k] = std::string(frame);
        // fetch_add returns the old value, hence the + 1: with 1000 subscribers the call that
        // finds 999 is the last one, and it alone wakes the publisher.
        if (counts_[k].fetch_add(1, std::memory_order_acq_rel) + 1 == subscribers_) {
            // The count changes outside the mutex, so the lock is needed here. Without it the
            // notification could fall between the waiter's check of the count and its going to
            // sleep, and be lost.
            std::lock_guard lock(mutex_);
            changed_.notify_all();
        }
    }

    bool wait_all(std::size_t k, std::chrono::steady_clock::duration limit) {
        std::unique_lock lock(mutex_);
        // Returns at once when the count is already full, which can happen before the publisher
        // gets here. False means the limit passed first.
        return changed_.wait_for(lock, limit, [&] { return counts_[k].load(std::memory_order_acquire) == subscribers_; });
    }

    // Returns a reference without locking, so call it after wait_all has succeeded for `k` or
    // after the receiver threads are joined.
    const std::string& sample(std::size_t k) const { return samples_[k]; }

private:
    std::size_t subscribers_;
    std::vector<std::atomic<std::size_t>> counts_;
    std::vector<std::string> samples_;
    std::mutex mutex_;
    std::condition_variable changed_;
};

struct Counters {
    // Shared by all receiver threads, hence atomic.
    std::atomic<std::size_t> bad_frames{0}, other_frames{0}, extra_frames{0}, closed{0};
};

// Takes every complete frame off the front of `s.pending`.
void take_frames(Subscriber& s, std::int64_t t, bool first, Receipts& receipts, Counters& counters) {
    std::size_t offset = 0;
    for (;;) {
        std::string_view rest(s.pending.data() + offset, s.pending.size() - offset);
        if (rest.size() < 2) break;
        const auto b0 = static_cast<unsigned char>(rest[0]);
        const auto b1 = static_cast<unsigned char>(rest[1]);
        std::size_t header = 2;
        // The low seven bits hold the length up to 125. The values 126 and 127 say that a 2-byte
        // or an 8-byte big-endian length follows.
        std::uint64_t length = b1 & 0x7F;
        if (length == 126) {
            if (rest.size() < 4) break;
            // Length bytes 0x01 0x2C give 1 * 256 + 44 = 300, so with the 4-byte header the frame
            // takes 304 bytes. The casts keep bytes from 0x80 up from turning negative.
            length = (std::uint64_t(static_cast<unsigned char>(rest[2])) << 8) | static_cast<unsigned char>(rest[3]);
            header = 4;
        } else if (length == 127) {
            if (rest.size() < 10) break;
            length = 0;
            for (int i = 2; i < 10; ++i) length = (length << 8) | static_cast<unsigned char>(rest[i]);
            header = 10;
        }
        if (b1 & 0x80) header += 4;  // a masked frame is wrong from a server; counted below
        // Nothing has been consumed yet, so breaking here leaves the whole frame, header included,
        // to be parsed again when more bytes arrive.
        if (rest.size() < header + length) break;
        const std::string_view frame = rest.substr(0, header + length);
        const std::string_view payload = frame.substr(header);
        // Moved on before the frame is judged, so rejected and uncounted kinds are skipped as well
        // and the loop always advances.
        offset += frame.size();
        // 0x81 is a final text frame with no extension bits. Fragments, binary frames and control
        // frames such as ping or close thus count as bad.
        if (b0 != 0x81 || (b1 & 0x80)) {
            ++counters.bad_frames;
        } else if (payload.find("\"type\":\"session.") == std::string_view::npos) {
            ++counters.other_frames;  // a device event of the monitor: not one of ours
        } else if (s.taken >= s.at.size()) {
            ++counters.extra_frames;
        } else {
            const std::size_t k = s.taken++;
            s.at[k] = t;
            // Hashes header and payload together, so a difference in framing shows up as well as
            // one in the text.
            s.hash[k] = fnv1a(frame);
            receipts.record(k, first, frame);
        }
    }
    // Erased once after the loop rather than per frame, which would move the remaining bytes each
    // time. The views above point into this string and must not be used after this.
    s.pending.erase(0, offset);
}

// Body of one receiver thread. It has its subscribers to itself, so their buffers and tables need
// no lock; only `receipts` and `counters` are shared with other threads.
void receive_loop(std::vector<Subscriber*> mine, const Subscriber* first, Receipts& receipts, Counters& counters,
                  const std::atomic<bool>& stop) {
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    if (ep < 0) throw std::runtime_error("epoll_create1");
    for (auto* s : mine) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        // The kernel hands this pointer back with each event, so the Subscriber objects must not
        // move while the thread runs.
        ev.data.ptr = s;
        if (::epoll_ctl(ep, EPOLL_CTL_ADD, s->fd, &ev) < 0) throw std::runtime_error("epoll_ctl");
    }
    std::vector<epoll_event> ready(256);
    std::vector<char> scratch(64 * 1024);
    while (!stop.load(std::memory_order_relaxed)) {
        // The 100 ms limit lets the thread notice `stop` when no data comes. On an error n is -1,
        // the loop below is skipped and the wait is tried again.
        const int n = ::epoll_wait(ep, ready.data(), static_cast<int>(ready.size()), 100);
        for (int i = 0; i < n; ++i) {
            auto* s = static_cast<Subscriber*>(ready[i].data.ptr);
            for (;;) {
                // MSG_DONTWAIT makes this one call non-blocking whatever mode the socket is in, so
                // one quiet subscriber cannot hold up the others on this thread.
                const ssize_t got = ::recv(s->fd, scratch.data(), scratch.size(), MSG_DONTWAIT);
                // Taken before any parsing, so the cost of hashing and recording this data is not
                // added to its own latency. Frames completed by the same read share this time.
                const std::int64_t t = now_ns();
                if (got > 0) {
                    s->pending.append(scratch.data(), static_cast<std::size_t>(got));
                    take_frames(*s, t, s == first, receipts, counters);
                    continue;
                }
                // An interrupted read can be left as well: epoll is level-triggered here and
                // reports the socket again while data remains.
                if (got < 0 && (errno == EAGAIN || errno == EINTR)) break;
                // Reached at end of stream and on other errors. The socket leaves the epoll set,
                // since it would otherwise be reported as ready over and over; run() closes the
                // descriptor later.
                ++counters.closed;
                ::epoll_ctl(ep, EPOLL_CTL_DEL, s->fd, nullptr);
                break;
            }
        }
    }
    ::close(ep);
}

// ---- publishers --------------------------------------------------------------------------

struct Published {
    // Clock readings just before the request is written and just after its answer has been read.
    std::int64_t sent, answered;
};

http::request<http::string_body> bridge_request(http::verb verb, std::string target, std::string body = {},
                                                std::string_view token = {}) {
    // 11 is Beast's way of writing HTTP/1.1, where connections stay open unless told otherwise.
    // BridgePublisher relies on that for its single connection.
    http::request<http::string_body> request{verb, target, 11};
    request.set(http::field::host, host_header);
    request.set(http::field::origin, origin_header);
    if (!token.empty()) request.set(http::field::authorization, "Bearer " + std::string(token));
    if (!body.empty()) request.set(http::field::content_type, "application/json");
    request.body() = std::move(body);
    // Has to come after the body is set, because it derives Content-Length from it.
    request.prepare_payload();
    return request;
}

http::response<http::string_body> round_trip(tcp::socket& socket, const http::request<http::string_body>& request) {
    http::write(socket, request);
    // A buffer per call is enough because requests are not pipelined: the next one is written
    // after this answer has been read in full.
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    return response;
}

// One request on a connection of its own.
http::response<http::string_body> one_shot(asio::io_context& io, std::uint16_t port,
                                           http::request<http::string_body> request) {
    auto socket = connect_when_ready(io, port);
    request.keep_alive(false);
    return round_trip(socket, request);
}

class BridgePublisher {
public:
    BridgePublisher(asio::io_context& io, std::uint16_t port, std::string token, std::string device_id)
        : socket_(connect_when_ready(io, port)), token_(std::move(token)), device_id_(std::move(device_id)) {}

    // Even events select the device, odd ones release it.
    Published publish(std::size_t k) {
        // The caller must go through k in order from an even number, so that each release follows
        // a select: 0 selects, 1 releases, 2 selects again.
        const bool connect = k % 2 == 0;
        auto request = connect ? bridge_request(http::verb::post, "/devices/" + device_id_ + "/connect",
                                                json_object_text(device_id_, std::string(device_serial)), token_)
                               : bridge_request(http::verb::post, "/devices/" + device_id_ + "/disconnect", {}, token_);
        // Read after the request has been built, so making the strings and JSON is not part of the
        // measured time.
        Published p{now_ns(), 0};
        auto response = round_trip(socket_, request);
        p.answered = now_ns();
        // A refused request may publish nothing, and waiting for its event would only run into the
        // deadline, so the run ends here.
        if (response.result_int() != 200) {
            throw std::runtime_error("publishing request answered " + std::to_string(response.result_int()) + ": " +
                                     response.body());
        }
        return p;
    }

private:
    static std::string json_object_text(const std::string& id, const std::string& serial) {
        json::object body;
        body["id"] = id;
        body["serial"] = serial;
        return json::serialize(body);
    }

    tcp::socket socket_;
    std::string token_, device_id_;
};

class BaselinePublisher {
public:
    BaselinePublisher(tcp::socket control, std::vector<std::string> frames)
        : socket_(std::move(control)), frames_(std::move(frames)) {}

    Published publish(std::size_t k) {
        // Calibration can ask for more events than there are frames: with 30 frames, event 35
        // reuses frame 5. In the measured run k stays below the number of frames. The list must
        // not be empty.
        const auto& frame = frames_.at(k % frames_.size());
        std::string message(4, '\0');
        // The length travels in network byte order: a 300-byte frame is preceded by 00 00 01 2C.
        const std::uint32_t length = htonl(static_cast<std::uint32_t>(frame.size()));
        std::memcpy(message.data(), &length, 4);
        message += frame;
        Published p{now_ns(), 0};
        // Length and frame go out from one buffer, so the server does not have to wait for a
        // second write.
        asio::write(socket_, asio::buffer(message));
        char ack;
        asio::read(socket_, asio::buffer(&ack, 1));
        p.answered = now_ns();
        return p;
    }

private:
    tcp::socket socket_;
    std::vector<std::string> frames_;
};

std::vector<std::string> read_frames(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<std::string> frames;
    std::uint32_t length_be;
    // Records are a 4-byte big-endian length and then that many bytes, the layout write_frames
    // produces. A record whose bytes end early is an error, not the end of the list.
    while (in.read(reinterpret_cast<char*>(&length_be), 4)) {
        std::string frame(ntohl(length_be), '\0');
        if (!in.read(frame.data(), static_cast<std::streamsize>(frame.size()))) throw std::runtime_error("short frames file");
        frames.push_back(std::move(frame));
    }
    return frames;
}

void write_frames(const std::string& path, const Receipts& receipts, std::size_t count) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Written in event order, since a record's position is what tells the baseline run which event
    // it belongs to. An event without a sample becomes a record of length 0 and so keeps its
    // place.
    for (std::size_t k = 0; k < count; ++k) {
        const auto& frame = receipts.sample(k);
        const std::uint32_t length_be = htonl(static_cast<std::uint32_t>(frame.size()));
        out.write(reinterpret_cast<const char*>(&length_be), 4);
        out.write(frame.data(), static_cast<std::streamsize>(frame.size()));
    }
    // One check is enough, as a stream that has failed stays failed through later writes.
    if (!out) throw std::runtime_error("cannot write " + path);
}

// ---- statistics --------------------------------------------------------------------------

double percentile_us(std::vector<std::int64_t>& sorted, double p) {
    if (sorted.empty()) return 0;
    auto rank = static_cast<std::size_t>(std::max(1.0, std::ceil(p / 100.0 * static_cast<double>(sorted.size()))));
    return static_cast<double>(sorted[std::min(rank, sorted.size()) - 1]) / 1000.0;
}

std::string fixed1(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// ---- the run -----------------------------------------------------------------------------

struct Setup {
    // Raw descriptors in subscriber order. Nothing here closes them on destruction; run() does so
    // at its end.
    std::vector<int> fds;
    long rss_before = 0, rss_idle = 0;
    // The set-up functions fill exactly one of these two, and publish() picks whichever is there.
    std::optional<BridgePublisher> bridge;
    std::optional<BaselinePublisher> baseline;
    std::vector<std::int64_t> idle_release_rtt;  // release round trips with nobody subscribed

    Published publish(std::size_t k) { return bridge ? bridge->publish(k) : baseline->publish(k); }

    // With nobody subscribed a publication reaches no one, so a release (odd) round trip is
    // what the request costs by itself: the most by which the send anchor precedes publication.
    void calibrate() {
        // Runs before the subscribers connect, and its numbering is separate: the measured run
        // starts again at event 0, a select, which fits because the last calibration event was a
        // release.
        for (std::size_t k = 0; k < calibration_events; ++k) {
            const auto p = publish(k);
            if (k % 2 == 1) idle_release_rtt.push_back(p.answered - p.sent);
        }
    }
};

std::string session_token(asio::io_context& io, std::uint16_t port) {
    auto response = one_shot(io, port, bridge_request(http::verb::post, "/session/handshake"));
    if (response.result_int() != 200) throw std::runtime_error("handshake answered " + std::to_string(response.result_int()));
    // at() and as_string() throw when the token is absent or not a string, so a changed answer
    // stops the run here.
    return std::string(json::parse(response.body()).at("token").as_string());
}

std::string ready_device_id(asio::io_context& io, std::uint16_t port, std::string_view token) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        auto response = one_shot(io, port, bridge_request(http::verb::get, "/devices", {}, token));
        if (response.result_int() != 200) throw std::runtime_error("GET /devices answered " + std::to_string(response.result_int()));
        const auto snapshot = json::parse(response.body());
        for (const auto& device : snapshot.at("devices").as_array()) {
            // The serial is tested for being a string first, so an entry with a null serial is
            // passed over instead of ending the run with an exception.
            if (const auto& serial = device.at("serial"); serial.is_string() && serial.as_string() == device_serial) return std::string(device.at("id").as_string());
        }
        if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error("the fake VQ72 never showed up: " + response.body());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

Setup set_up_bridge(asio::io_context& io, const Options& o) {
    Setup setup;
    // Warm every worker thread (one connection each, in turn) before the first reading, so the
    // reading after does not count their first allocations against the subscribers.
    const unsigned warm = 4 * std::max(1u, std::thread::hardware_concurrency());
    // hardware_concurrency may return 0 when it is unknown, which the lower bound of 1 turns into
    // 4 requests; 8 threads give 32. The requests carry no token and their answers are not
    // checked.
    for (unsigned i = 0; i < warm; ++i) one_shot(io, o.port, bridge_request(http::verb::get, "/devices"));
    const auto token = session_token(io, o.port);
    const auto device_id = ready_device_id(io, o.port, token);
    setup.bridge.emplace(io, o.port, token, device_id);
    setup.calibrate();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Read after the publisher's own connection and the calibration, so neither is charged to the
    // subscribers.
    setup.rss_before = vm_rss_kib(o.pid);

    const std::string target = "/ws?token=" + token;
    for (std::size_t i = 0; i < o.subscribers; ++i) {
        beast::websocket::stream<tcp::socket> ws(connect_when_ready(io, o.port));
        // Beast builds the upgrade request itself, so the decorator is the place to add a header
        // to it.
        ws.set_option(beast::websocket::stream_base::decorator([](beast::websocket::request_type& request) {
            request.set(http::field::origin, origin_header);
        }));
        ws.handshake(std::string(host_header), target);  // checks 101 and sec-websocket-accept
        // Takes the descriptor away from Asio, so destroying the stream at the end of this pass
        // does not close the connection.
        setup.fds.push_back(ws.next_layer().release());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    setup.rss_idle = vm_rss_kib(o.pid);
    return setup;
}

Setup set_up_baseline(asio::io_context& io, const Options& o, std::vector<std::string> frames) {
    Setup setup;
    // The control connection comes first, because calibration publishes over it before any data
    // socket exists.
    setup.baseline.emplace(connect_when_ready(io, o.control_port), std::move(frames));
    setup.calibrate();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    setup.rss_before = vm_rss_kib(o.pid);
    for (std::size_t i = 0; i < o.subscribers; ++i) setup.fds.push_back(connect_when_ready(io, o.port).release());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    setup.rss_idle = vm_rss_kib(o.pid);
    return setup;
}

int run(const Options& o) {
    // Declared before `setup`, so it is destroyed after the publisher's socket, which depends on
    // it. All Asio calls here are synchronous, so it is never run.
    asio::io_context io;
    const std::size_t total = o.warmup + o.events;
    std::vector<std::string> frames;
    if (o.mode == "baseline") {
        frames = read_frames(o.frames_in);
        if (frames.size() < total) throw std::runtime_error("frames file holds fewer events than asked for");
        // Cut to exactly the events of this run, so that frame k is both what the publisher sends
        // for event k and what the check below expects. The publisher gets a copy and this one
        // stays for that check.
        frames.resize(total);
    }
    Setup setup = o.mode == "bridge" ? set_up_bridge(io, o) : set_up_baseline(io, o, frames);

    // Sized once and not resized afterwards, because the receiver threads hold pointers to its
    // elements.
    std::vector<Subscriber> subscribers(o.subscribers);
    for (std::size_t i = 0; i < subscribers.size(); ++i) {
        subscribers[i].fd = setup.fds[i];
        subscribers[i].at.assign(total, -1);
        subscribers[i].hash.assign(total, 0);
    }
    Receipts receipts(o.subscribers, total);
    Counters counters;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (unsigned r = 0; r < o.receivers; ++r) {
        std::vector<Subscriber*> mine;
        // Deals subscribers out in turn: with 4 receivers, thread 1 reads subscribers 1, 5, 9 and
        // so on. Each belongs to one thread, and a thread without any just waits for `stop`.
        for (std::size_t i = r; i < subscribers.size(); i += o.receivers) mine.push_back(&subscribers[i]);
        threads.emplace_back(receive_loop, std::move(mine), &subscribers[0], std::ref(receipts), std::ref(counters),
                             std::cref(stop));
    }

    std::vector<Published> published(total);
    std::size_t timed_out = 0;
    for (std::size_t k = 0; k < total; ++k) {
        published[k] = setup.publish(k);
        // After a time-out the next event is still published. A receipt that comes late is
        // recorded under its own event, since frames are numbered in order of arrival.
        if (!receipts.wait_all(k, event_deadline)) ++timed_out;
        std::this_thread::sleep_for(std::chrono::milliseconds(o.gap_ms));
    }
    stop = true;
    // The times and hashes are plain, unlocked fields, so they may be read here only once their
    // writers have finished.
    for (auto& t : threads) t.join();
    const long rss_after = vm_rss_kib(o.pid);

    // Check what arrived: every subscriber got the same bytes for event k, and those are the
    // expected ones (the poked frame, or a session event of the right kind).
    std::size_t wrong_bytes = 0, missing = 0;
    for (std::size_t k = 0; k < total; ++k) {
        std::uint64_t expected;
        if (o.mode == "baseline") {
            expected = fnv1a(frames[k]);
        } else {
            const auto& frame = receipts.sample(k);
            const auto brace = frame.find('{');
            const auto kind = brace == std::string::npos ? std::string()
                                                         : std::string(json::parse(frame.substr(brace)).at("type").as_string());
            // Follows the alternation in BridgePublisher. A wrong type adds one for the event,
            // while the loop below adds one for each subscriber whose bytes differ. A missing
            // sample gives an empty type and counts as wrong.
            if (kind != (k % 2 == 0 ? "session.connected" : "session.disconnected")) ++wrong_bytes;
            expected = fnv1a(frame);
        }
        for (const auto& s : subscribers) {
            if (s.at[k] < 0) ++missing;
            else if (s.hash[k] != expected) ++wrong_bytes;
        }
    }
    if (o.mode == "bridge") write_frames(o.frames_out, receipts, total);

    // Release (odd) events publish without running adb: for them the send anchor is at most
    // one idle round trip before publication. Select (even) events run adb first.
    struct Series {
        // `all` has one latency per receipt, `slowest` one per event: the time until the last
        // subscriber had it.
        std::vector<std::int64_t> all, slowest;
        void add_event(const std::vector<Subscriber>& subs, std::size_t k, std::int64_t anchor) {
            // Zero would not do as the start value, because latencies can be negative: a frame may
            // arrive before the publishing request's answer. With receipts 100 and 50 ns before
            // the anchor the values are -100 and -50, and the slowest is -50.
            std::int64_t last = INT64_MIN;
            for (const auto& s : subs) {
                if (s.at[k] < 0) continue;
                all.push_back(s.at[k] - anchor);
                last = std::max(last, s.at[k] - anchor);
            }
            if (last != INT64_MIN) slowest.push_back(last);
        }
    };
    Series release_from_send, select_from_send, from_answer;
    std::vector<std::int64_t> release_rtt, select_rtt;
    // Leaves out the warm-up, but keeps absolute event numbers so that odd still means release.
    // With the defaults this covers 10 to 409, or 200 events of each kind and 400000 receipts.
    for (std::size_t k = o.warmup; k < total; ++k) {
        const bool release = k % 2 == 1;
        (release ? release_from_send : select_from_send).add_event(subscribers, k, published[k].sent);
        from_answer.add_event(subscribers, k, published[k].answered);
        (release ? release_rtt : select_rtt).push_back(published[k].answered - published[k].sent);
    }
    for (auto* v : {&release_from_send.all, &release_from_send.slowest, &select_from_send.all, &select_from_send.slowest,
                    &from_answer.all, &from_answer.slowest, &release_rtt, &select_rtt, &setup.idle_release_rtt}) {
        // percentile_us expects sorted input, so each vector passed to `put` below must be in this
        // list.
        std::sort(v->begin(), v->end());
    }

    // VmRSS is in KiB, hence the factor: growth of 5000 KiB over 1000 subscribers is 5120 bytes
    // each. The result can be negative if the server gave memory back in between.
    const double per_subscriber = static_cast<double>(setup.rss_idle - setup.rss_before) * 1024.0 /
                                  static_cast<double>(o.subscribers);
    std::ostringstream result;
    auto put = [&](std::string_view key, std::vector<std::int64_t>& v, double p) {
        result << ' ' << key << '=' << fixed1(percentile_us(v, p));
    };
    result << "RESULT mode=" << o.mode << " subscribers=" << o.subscribers << " events=" << o.events
           << " receivers=" << o.receivers << " samples=" << from_answer.all.size();
    put("rel_p50_us", release_from_send.all, 50);
    put("rel_p99_us", release_from_send.all, 99);
    put("rel_max_us", release_from_send.all, 100);
    put("rel_slowest_p50_us", release_from_send.slowest, 50);
    put("rel_slowest_p99_us", release_from_send.slowest, 99);
    put("rel_rtt_p50_us", release_rtt, 50);
    put("idle_rel_rtt_p50_us", setup.idle_release_rtt, 50);
    put("idle_rel_rtt_p99_us", setup.idle_release_rtt, 99);
    put("sel_p50_us", select_from_send.all, 50);
    put("sel_p99_us", select_from_send.all, 99);
    put("sel_rtt_p50_us", select_rtt, 50);
    put("ans_p50_us", from_answer.all, 50);
    put("ans_p99_us", from_answer.all, 99);
    put("ans_min_us", from_answer.all, 0);
    put("ans_slowest_p99_us", from_answer.slowest, 99);
    result << " rss_before_kib=" << setup.rss_before << " rss_idle_kib=" << setup.rss_idle << " rss_after_kib=" << rss_after
           << " bytes_per_idle_subscriber=" << static_cast<long>(per_subscriber) << " missing=" << missing
           << " wrong_bytes=" << wrong_bytes << " timed_out_events=" << timed_out << " bad_frames=" << counters.bad_frames
           << " other_frames=" << counters.other_frames << " extra_frames=" << counters.extra_frames
           << " closed=" << counters.closed;
    std::cout << result.str() << std::endl;
    for (int fd : setup.fds) ::close(fd);
    // Time-outs and the other_frames and extra_frames counts are reported but do not affect the
    // exit status.
    return missing == 0 && wrong_bytes == 0 && counters.bad_frames == 0 && counters.closed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // Bad options and failures thrown on this thread during the run both end in the handler
        // below, with exit status 1.
        return run(parse_options(argc, argv));
    } catch (const std::exception& e) {
        std::cerr << "fanout_client: " << e.what() << "\n";
        return 1;
    }
}
