#include "server/http_server.hpp"

#include "server/answer_bytes.hpp"
#include "server/bridge_http_guard.hpp"
#include "server/json_body.hpp"
#include "support/bridge_busy.hpp"
#include "support/descriptor_limit.hpp"
#include "support/task_failure.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/read.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <vector>

namespace orvessa::server {
namespace {

using asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// Where a connection that ended by an exception is reported, at debug level.
constexpr std::string_view log_target = "orvessa_bridge::server";
constexpr std::size_t max_header_bytes = 16 * 1024;
// What a connection buffers at most: a head and what came with it. A head past its limit is
// refused (431) before the buffer is full, so a full buffer means a line of a body's framing
// (a chunk line, its extensions, a trailer) longer than a head may be.
constexpr std::size_t max_buffered_bytes = 2 * max_header_bytes;
using RequestParser = http::request_parser<http::string_body>;

// Writes the answer with one gathered write: the header from `header` (this connection's
// buffer, reused from answer to answer) and the body where it is.
asio::awaitable<bool> write_answer(tcp::socket& socket, Response& response, bool head, std::string& header,
                                   std::string_view preset_fields = {}) {
    header.clear();
    append_answer_header(header, response, preset_fields);
    const std::array<asio::const_buffer, 2> bytes{asio::buffer(header),
                                                  head ? asio::const_buffer{} : asio::buffer(response.body())};
    auto [ec, written] = co_await asio::async_write(socket, bytes, use_tuple);
    co_return !ec;
}

// After refusing a request that was not read to its end, the client may still be sending it.
// Closing at once would reset the connection and the client could lose the answer, so read
// and discard what still comes, for a bounded time and amount, before closing.
asio::awaitable<void> discard_unread_input(tcp::socket& socket) {
    using namespace asio::experimental::awaitable_operators;
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    auto drain = [&socket]() -> asio::awaitable<void> {
        std::array<char, 16 * 1024> scratch;
        for (std::size_t total = 0; total < 4 * max_request_body_bytes;) {
            auto [ec, n] = co_await socket.async_read_some(asio::buffer(scratch), use_tuple);
            if (ec) co_return;
            total += n;
        }
    };
    asio::steady_timer limit{socket.get_executor(), std::chrono::seconds(2)};
    auto drained = drain();
    co_await (std::move(drained) || limit.async_wait(use_tuple));
}

asio::awaitable<void> refuse_unreadable(tcp::socket& socket, http::status status, std::string& header) {
    Response response{status, 11};
    response.keep_alive(false);
    if (co_await write_answer(socket, response, false, header)) co_await discard_unread_input(socket);
}

// Completes when the client closes or resets the connection while its request is handled.
// Bytes it sends meanwhile (a pipelined request) stay in the socket for the next read; once
// such bytes are there a close cannot be seen without reading them, so watching stops.
asio::awaitable<void> client_gone(tcp::socket& socket) {
    for (;;) {
        auto [ec] = co_await socket.async_wait(tcp::socket::wait_read, use_tuple);
        if (ec) co_return;
        char byte;
        const auto n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) break;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) co_return;
    }
    asio::steady_timer until_answered{socket.get_executor(), asio::steady_timer::time_point::max()};
    co_await until_answered.async_wait(use_tuple);
}

// One worker's connections that wait on their client, longest waiting first: for their next
// request, or in the middle of a request head or body. Without descriptors left (or at the cap
// on connections) the bridge could accept nobody, not even a /health call, for as long as such
// clients hold their connections; so then the connections that have waited longest are closed,
// as HTTP lets a server close an idle connection at any time, and one whose client has not sent
// its request yet is no better. A WebSocket stream or a connection whose request is being
// handled is never closed this way.
//
// A list with a time limit also closes every connection that waited longer than that: the
// worker's alarm goes off at the earliest deadline. The limit is the same for every wait of a
// list and a wait is linked at the end, so the list is in the order of its deadlines.
//
// A connection stays on the worker that serves it, so the list is only ever touched on that
// worker's thread: a wait links a node of its own into the list, without a lock or an allocation.
// Other workers read only how many wait and since when the longest has waited, to choose whose
// connections to close.
class WaitingConnections {
public:
    using Clock = std::chrono::steady_clock;

    // Told of the earliest deadline of a list whenever a wait is linked into it.
    class Alarm {
    public:
        virtual void arm(Clock::time_point deadline) = 0;

    protected:
        ~Alarm() = default;
    };

    // One connection's wait on its client, listed for the time of that wait.
    class Wait {
    public:
        Wait(WaitingConnections& list, tcp::socket& socket) : list_(list), socket_(socket), since_(Clock::now()) {
            list_.link(*this);
        }
        ~Wait() {
            if (listed_) list_.unlink(*this);
        }
        Wait(const Wait&) = delete;
        Wait& operator=(const Wait&) = delete;

        // The client sent something: its wait begins again, at the end of the list.
        void renew() {
            if (!listed_) return;
            list_.unlink(*this);
            since_ = Clock::now();
            list_.link(*this);
        }

    private:
        friend class WaitingConnections;
        WaitingConnections& list_;
        tcp::socket& socket_;
        Clock::time_point since_;
        Wait* previous_ = nullptr;
        Wait* next_ = nullptr;
        bool listed_ = false;
    };

    WaitingConnections() = default;
    // A list whose waits are closed `limit` after they began, with `alarm` told of each deadline.
    WaitingConnections(Clock::duration limit, Alarm& alarm) : limit_(limit), alarm_(&alarm) {}

    // Closes the longest waiting connection if it began to wait at `no_later_than` or before;
    // false when there is none. Runs on the worker's own thread, where it is suspended in its
    // read.
    bool close_longest_waiting(Clock::time_point no_later_than) {
        if (first_ == nullptr || first_->since_ > no_later_than) return false;
        close(*first_);
        return true;
    }

    // Closes every connection whose time is up at `now`; returns the next deadline of the list
    // (Clock's maximum when none waits).
    Clock::time_point close_expired(Clock::time_point now) {
        while (first_ != nullptr && first_->since_ + limit_ <= now) close(*first_);
        return first_ != nullptr ? first_->since_ + limit_ : Clock::time_point::max();
    }

    // How many wait now, and since when the longest of them has waited (Clock's maximum when
    // none does); read by other workers, so only hints there.
    std::size_t size() const { return size_.load(std::memory_order_relaxed); }
    Clock::time_point longest_since() const { return longest_since_.load(std::memory_order_relaxed); }

private:
    void close(Wait& wait) {
        unlink(wait);
        boost::system::error_code ignored;
        wait.socket_.close(ignored);
    }
    void link(Wait& wait) {
        wait.previous_ = last_;
        wait.next_ = nullptr;
        (last_ != nullptr ? last_->next_ : first_) = &wait;
        last_ = &wait;
        wait.listed_ = true;
        if (first_ == &wait) longest_since_.store(wait.since_, std::memory_order_relaxed);
        size_.store(size_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        if (alarm_ != nullptr) alarm_->arm(first_->since_ + limit_);
    }
    void unlink(Wait& wait) {
        (wait.previous_ != nullptr ? wait.previous_->next_ : first_) = wait.next_;
        (wait.next_ != nullptr ? wait.next_->previous_ : last_) = wait.previous_;
        wait.listed_ = false;
        if (wait.previous_ == nullptr) {
            longest_since_.store(first_ != nullptr ? first_->since_ : Clock::time_point::max(),
                                 std::memory_order_relaxed);
        }
        size_.store(size_.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    }

    Clock::duration limit_ = Clock::duration::max();
    Alarm* alarm_ = nullptr;
    Wait* first_ = nullptr;
    Wait* last_ = nullptr;
    std::atomic<std::size_t> size_{0};
    std::atomic<Clock::time_point> longest_since_{Clock::time_point::max()};
};

struct Serving;

// One serving worker, with its listener's context, the connections it serves that wait on their
// clients, and the number of connections it serves.
class Worker final : public WaitingConnections::Alarm {
public:
    using Clock = WaitingConnections::Clock;

    Worker(asio::any_io_executor e, const ServingLimits& limits, Serving& serving)
        : executor(std::move(e)),
          head(limits.head_time_limit, *this),
          body(limits.body_stall_limit, *this),
          serving(serving),
          alarm_(executor) {}

    asio::any_io_executor executor;
    WaitingConnections idle;  // waiting for their next request: for as long as the client likes
    WaitingConnections head;  // in a request head: until the head time limit after its first byte
    WaitingConnections body;  // in a request body: until the stall limit after its latest bytes
    std::atomic<std::size_t> connections{0};
    Serving& serving;
    std::weak_ptr<Worker> self;  // set once the worker is shared

    // How many wait on their clients, and since when the longest has waited; hints for other
    // workers.
    std::size_t waiting() const { return idle.size() + head.size() + body.size(); }
    Clock::time_point longest_since() const {
        return std::min({idle.longest_since(), head.longest_since(), body.longest_since()});
    }

    // Closes up to `count` of the connections that have waited longest, of those waiting since
    // `no_later_than` or before, wherever they wait; returns how many.
    std::size_t close_longest_waiting(std::size_t count, Clock::time_point no_later_than) {
        std::array<WaitingConnections*, 3> lists{&idle, &head, &body};
        std::size_t closed = 0;
        for (; closed < count; ++closed) {
            auto* longest = *std::ranges::min_element(lists, {}, &WaitingConnections::longest_since);
            if (!longest->close_longest_waiting(no_later_than)) break;
        }
        return closed;
    }

    void arm(Clock::time_point deadline) override {
        if (deadline >= armed_for_) return;
        armed_for_ = deadline;
        alarm_.expires_at(deadline);
        alarm_.async_wait([self = self](boost::system::error_code ec) {
            if (ec) return;  // set again for an earlier deadline, or gone
            if (auto worker = self.lock()) worker->expire();
        });
    }

private:
    // Closes the connections whose time is up and sets the alarm for the next deadline.
    void expire() {
        armed_for_ = Clock::time_point::max();
        const auto now = Clock::now();
        const auto next = std::min(head.close_expired(now), body.close_expired(now));
        if (next != Clock::time_point::max()) arm(next);
    }

    asio::steady_timer alarm_;
    Clock::time_point armed_for_ = Clock::time_point::max();
};

// What every worker of one serve() shares: the workers, the limits fitted to the process's
// descriptors, and the connections and event streams open now.
struct Serving {
    explicit Serving(ServingLimits l, std::size_t descriptors) : limits(l), descriptor_limit(descriptors) {}
    const ServingLimits limits;
    const std::size_t descriptor_limit;  // SIZE_MAX when there is none
    std::vector<std::unique_ptr<Worker>> workers;
    std::atomic<std::size_t> connections{0};
    std::atomic<std::size_t> streams{0};

    std::size_t size() const { return workers.size(); }
    Worker& operator[](std::size_t i) const { return *workers[i]; }

    // Takes one of the connections the bridge may hold, or none when all are taken.
    bool claim_connection() {
        if (connections.fetch_add(1, std::memory_order_relaxed) < limits.max_connections) return true;
        connections.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
    // Takes one of the event streams the bridge may hold, or none when all are taken.
    bool claim_stream() {
        if (streams.fetch_add(1, std::memory_order_relaxed) < limits.max_event_streams) return true;
        streams.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
};

// One connection counted with the worker that serves it and among the bridge's connections,
// for as long as it lives; it takes over the connection claimed from Serving before the accept.
class ServedBy {
public:
    explicit ServedBy(std::shared_ptr<Worker> worker) : worker_(std::move(worker)) {
        worker_->connections.fetch_add(1, std::memory_order_relaxed);
    }
    ServedBy(ServedBy&&) = default;
    ~ServedBy() {
        if (!worker_) return;
        worker_->connections.fetch_sub(1, std::memory_order_relaxed);
        worker_->serving.connections.fetch_sub(1, std::memory_order_relaxed);
    }
    Worker& operator*() const { return *worker_; }

private:
    std::shared_ptr<Worker> worker_;
};

// One event stream counted among the bridge's streams while it lives.
class StreamSlot {
public:
    explicit StreamSlot(Serving& serving) : serving_(serving) {}
    ~StreamSlot() { serving_.streams.fetch_sub(1, std::memory_order_relaxed); }
    StreamSlot(const StreamSlot&) = delete;
    StreamSlot& operator=(const StreamSlot&) = delete;

private:
    Serving& serving_;
};

// Where the kernel spreads new connections over the listeners, it does so by a hash of their
// addresses, which leaves some workers with more connections than others; where one listener
// takes them all, its worker would serve every one. A connection accepted by a worker that
// serves more than the least busy one is handed to that one, so that the workers stay within one
// connection of each other, as a round robin would leave them.
std::size_t serving_worker(const Serving& workers, std::size_t self) {
    std::size_t fewest = self;
    std::size_t least = workers[self].connections.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < workers.size(); ++i) {
        const auto count = workers[i].connections.load(std::memory_order_relaxed);
        if (count < least) {
            least = count;
            fewest = i;
        }
    }
    return fewest;
}

// Frees descriptors for worker `self`, which is out of them (or at the cap on connections), by
// closing up to `count` of the connections that have waited longest, whichever worker serves
// them. A worker's longest wait is known, its next ones are not: so the workers are asked one
// connection at a time, the one whose longest wait began first before the others, and again in
// the same order while more are needed; and none closes a connection that began to wait after
// the latest of the longest waits asked for, which also keeps a worker asked twice on an
// outdated hint from closing its newer ones. Worker `self` closes its share at once, the others
// on their own threads. Returns how many were asked for.
std::size_t free_descriptors(const std::shared_ptr<Serving>& workers, std::size_t self, std::size_t count) {
    // The hints are read once, as the other workers change them meanwhile.
    struct Waiting {
        WaitingConnections::Clock::time_point since;
        std::size_t size;
        std::size_t worker;
    };
    std::vector<Waiting> order;
    for (std::size_t i = 0; i < workers->size(); ++i) {
        const auto& worker = (*workers)[i];
        order.push_back({worker.longest_since(), worker.waiting(), i});
    }
    std::ranges::sort(order, {}, &Waiting::since);
    std::vector<std::size_t> asked(workers->size(), 0);
    std::size_t freed = 0;
    auto latest = WaitingConnections::Clock::time_point::min();
    for (bool more = true; more && freed < count;) {
        more = false;
        for (const auto& waiting : order) {
            if (freed == count || waiting.size <= asked[waiting.worker]) continue;
            ++asked[waiting.worker];
            ++freed;
            latest = std::max(latest, waiting.since);
            more = true;
        }
    }
    for (std::size_t i = 0; i < asked.size(); ++i) {
        if (asked[i] == 0) continue;
        if (i == self) {
            (*workers)[i].close_longest_waiting(asked[i], latest);
        } else {
            asio::post((*workers)[i].executor, [workers, i, share = asked[i], latest] {
                (*workers)[i].close_longest_waiting(share, latest);
            });
        }
    }
    return freed;
}

// Offers `parser` what `buffer` holds and reads more from the socket while it needs more, until
// `done(parser)`. The buffer holds at most its maximum, so a line of the framing that does not
// end within it (a request line or field, a chunk line with its extensions, a trailer) ends the
// read with buffer_overflow instead of growing it; and the parser may take at most `most` bytes
// in all (`parsed` counts them), or the read ends with body_limit. `reading_again` is called
// before every read from the socket but the first: the client sent something, and more of it is
// awaited.
template <class Done, class ReadingAgain>
asio::awaitable<boost::system::error_code> read_until(tcp::socket& socket, beast::flat_buffer& buffer,
                                                      RequestParser& parser, Done done, ReadingAgain reading_again,
                                                      std::size_t most, std::size_t& parsed) {
    for (bool has_read = false;;) {
        if (done(parser)) co_return boost::system::error_code{};
        if (buffer.size() > 0) {
            boost::system::error_code ec;
            const auto used = parser.put(buffer.data(), ec);
            buffer.consume(used);
            parsed += used;
            if (parsed > most) co_return http::error::body_limit;
            if (ec && ec != http::error::need_more) co_return ec;
            if (used > 0 && buffer.size() > 0) continue;
            if (done(parser)) co_return boost::system::error_code{};
        }
        const std::size_t room = beast::read_size(buffer, 65536);
        if (room == 0) co_return http::error::buffer_overflow;
        if (has_read) reading_again();
        auto [ec, n] = co_await socket.async_read_some(buffer.prepare(room), use_tuple);
        buffer.commit(n);
        has_read = true;
        if (ec == asio::error::eof) {
            if (!parser.got_some()) co_return http::error::end_of_stream;
            // A message that ends with the connection is complete; any other is not.
            boost::system::error_code at_end;
            parser.put_eof(at_end);
            co_return at_end;
        }
        if (ec) co_return ec;
    }
}

bool client_left(const boost::system::error_code& ec) {
    return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset;
}

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<const Router> router, ServedBy worker) {
    using namespace asio::experimental::awaitable_operators;
    Serving& serving = (*worker).serving;
    // At most one head and what came with it: a framing line that does not end within it is
    // refused, not buffered.
    beast::flat_buffer buffer{max_buffered_bytes};
    std::string header;
    for (;;) {
        // A fresh parser for every request: a parser holds one message only.
        RequestParser parser;
        parser.header_limit(max_header_bytes);
        parser.body_limit(max_request_body_bytes);

        boost::system::error_code ec;
        std::size_t parsed = 0;
        {
            // Idle until the request's first bytes come, then in its head, which must be
            // complete within the head time limit.
            std::optional<WaitingConnections::Wait> waiting;
            bool in_head = buffer.size() > 0;
            if (in_head) {
                waiting.emplace((*worker).head, socket);
            } else {
                waiting.emplace((*worker).idle, socket);
            }
            auto started = [&] {
                if (in_head) return;
                in_head = true;
                waiting.reset();
                waiting.emplace((*worker).head, socket);
            };
            parser.eager(false);
            auto head_done = [](const RequestParser& p) { return p.is_header_done(); };
            ec = co_await read_until(socket, buffer, parser, head_done, started, SIZE_MAX, parsed);
        }
        // Closed while it waited, to free its descriptor or at its time limit.
        if (!socket.is_open()) co_return;
        // A declared length past the limit is refused as soon as the header is complete.
        bool body_too_large = ec == http::error::body_limit;
        if (body_too_large) ec = {};
        if (ec == http::error::header_limit) co_return co_await refuse_unreadable(socket, http::status::request_header_fields_too_large, header);
        if (client_left(ec)) co_return;
        if (ec) co_return co_await refuse_unreadable(socket, http::status::bad_request, header);
        // A body whose end cannot be found is never read, not even as the next request.
        if (!transfer_coding_accepted(parser.get())) co_return co_await refuse_unreadable(socket, http::status::bad_request, header);

        if (!body_too_large && parser.get()[http::field::expect] == "100-continue" && !parser.is_done()) {
            static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
            auto [write_ec, written] = co_await asio::async_write(socket, asio::buffer(go_on), use_tuple);
            if (write_ec) co_return;
        }
        if (!body_too_large && !parser.is_done()) {
            // The body's bytes as sent count toward its limit, chunk lines and extensions
            // included, with the size of a head to spare for the framing of an honest body.
            WaitingConnections::Wait stalling{(*worker).body, socket};
            parser.eager(true);
            std::size_t body_bytes = 0;
            auto body_done = [](const RequestParser& p) { return p.is_done(); };
            auto progressed = [&stalling] { stalling.renew(); };
            ec = co_await read_until(socket, buffer, parser, body_done, progressed,
                                     max_request_body_bytes + max_header_bytes, body_bytes);
        }
        if (!socket.is_open()) co_return;
        if (ec == http::error::body_limit) {
            body_too_large = true;
        } else if (client_left(ec)) {
            co_return;
        } else if (ec) {
            co_return co_await refuse_unreadable(socket, http::status::bad_request, header);
        }

        Request request = parser.release();
        RouteAnswer answer;
        if (request.method() == http::verb::options) {
            // Preflights are answered by the guard without waiting on anything.
            answer = co_await router->dispatch(request, body_too_large);
        } else {
            // A client that goes away abandons its request: the handler is cancelled where it
            // waits, which kills the adb child it may be waiting for.
            auto handled = co_await (router->dispatch(request, body_too_large) || client_gone(socket));
            if (handled.index() == 1) co_return;
            answer = std::get<0>(std::move(handled));
        }
        bool upgrading = answer.upgrade && answer.response.result() == http::status::switching_protocols;
        // An upgrade past the cap on event streams is refused; the open streams go on.
        if (upgrading && !serving.claim_stream()) {
            answer = refusal_response(support::bridge_busy());
            upgrading = false;
        }
        const bool keep_alive = request.keep_alive() && !body_too_large && !upgrading;
        answer.response.version(request.version());
        if (!upgrading) answer.response.keep_alive(keep_alive);

        const bool head = request.method() == http::verb::head;
        if (upgrading) {
            StreamSlot stream{serving};
            if (!co_await write_answer(socket, answer.response, head, header, answer.preset_fields)) co_return;
            // The stream lives on in this frame: it keeps no header buffer.
            header = std::string{};
            auto upgraded = answer.upgrade(std::move(socket), std::move(buffer));
            co_return co_await std::move(upgraded);
        }
        if (!co_await write_answer(socket, answer.response, head, header, answer.preset_fields)) co_return;
        if (body_too_large) co_return co_await discard_unread_input(socket);
        if (!keep_alive) break;
    }
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
}

// Connections closed at once when an accept finds no descriptor left.
constexpr std::size_t closed_when_out_of_descriptors = 16;

bool out_of_descriptors(const boost::system::error_code& ec) {
    return ec == boost::system::errc::too_many_files_open || ec == boost::system::errc::too_many_files_open_in_system;
}

// Serves a connection that another worker accepted, on this worker's context.
asio::awaitable<void> serve_handed_over(tcp protocol, tcp::socket::native_handle_type handle,
                                        std::shared_ptr<const Router> router, ServedBy worker) {
    tcp::socket socket{(*worker).executor};
    boost::system::error_code ec;
    socket.assign(protocol, handle, ec);
    if (ec) {
        ::close(handle);
        co_return;
    }
    co_await serve_connection(std::move(socket), std::move(router), std::move(worker));
}

// Accepts on one worker's listener and serves each connection on the same context, or on the
// context of a worker with fewer connections. A connection is taken only once there is room for
// it: below the cap on connections, which leaves the descriptor reserve free, and above the
// reserve by its descriptor's number. Until then it waits in the listener's queue while the
// connections that have waited longest on their clients are closed; and when none can be, the
// bridge takes no more connections until some end.
asio::awaitable<boost::system::error_code> accept_connections(tcp::acceptor& listener,
                                                              std::shared_ptr<Serving> workers, std::size_t self,
                                                              std::shared_ptr<const Router> router) {
    using std::chrono::milliseconds;
    asio::steady_timer pause{listener.get_executor()};
    const std::size_t limit = workers->descriptor_limit;
    auto worker = [&workers](std::size_t i) { return std::shared_ptr<Worker>(workers, workers->workers[i].get()); };
    // Frees room for a connection: the longest waiting one, whichever worker serves it, is
    // closed; or, with none to close, a while passes in which connections may end.
    auto make_room = [&](std::size_t count) -> asio::awaitable<void> {
        const bool freeing = free_descriptors(workers, self, count) > 0;
        pause.expires_after(freeing ? milliseconds(5) : milliseconds(50));
        co_await pause.async_wait(use_tuple);
    };
    for (;;) {
        auto [waited] = co_await listener.async_wait(tcp::acceptor::wait_read, use_tuple);
        if (waited == asio::error::operation_aborted || !listener.is_open()) co_return waited;
        if (!workers->claim_connection()) {
            co_await make_room(1);
            continue;
        }
        auto [ec, socket] = co_await listener.async_accept(use_tuple);
        if (ec) workers->connections.fetch_sub(1, std::memory_order_relaxed);
        if (ec == asio::error::operation_aborted || !listener.is_open()) co_return ec;
        if (ec) {
            // Out of descriptors: free some by closing the longest-waiting connections, then
            // accept again once they are closed. Otherwise (nothing to close, a connection reset
            // before accept): keep serving, but do not spin while the condition lasts.
            if (out_of_descriptors(ec)) {
                co_await make_room(closed_when_out_of_descriptors);
            } else {
                pause.expires_after(milliseconds(50));
                co_await pause.async_wait(use_tuple);
            }
            continue;
        }
        // Descriptors are numbered from the lowest free one, so a number this high means that
        // the descriptors outside the connections (adb runs, probes, controller calls) have
        // grown into the reserve: a waiting connection makes room, and without one to close
        // this connection is not served, so that the reserve stays free.
        if (limit != SIZE_MAX && static_cast<std::size_t>(socket.native_handle()) + ServingLimits::descriptor_reserve >= limit &&
            free_descriptors(workers, self, 1) == 0) {
            boost::system::error_code ignored;
            socket.close(ignored);
            workers->connections.fetch_sub(1, std::memory_order_relaxed);
            pause.expires_after(milliseconds(50));
            co_await pause.async_wait(use_tuple);
            continue;
        }
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        const std::size_t target = serving_worker(*workers, self);
        if (target == self) {
            asio::co_spawn(listener.get_executor(), serve_connection(std::move(socket), router, ServedBy{worker(self)}),
                           support::report_task_end(log_target, "A connection"));
            continue;
        }
        // Released from this context's reactor, the descriptor is taken up by the other one.
        boost::system::error_code released;
        const auto protocol = socket.local_endpoint(released).protocol();
        const auto handle = released ? tcp::socket::native_handle_type{-1} : socket.release(released);
        if (released) {
            workers->connections.fetch_sub(1, std::memory_order_relaxed);
            continue;
        }
        ServedBy served{worker(target)};
        auto handed_over = serve_handed_over(protocol, handle, router, std::move(served));
        asio::co_spawn(workers->workers[target]->executor, std::move(handed_over),
                       support::report_task_end(log_target, "A connection"));
    }
}

}  // namespace

boost::system::error_code serve(BridgeListeners& bound, std::shared_ptr<const Router> router, ServingLimits limits) {
    const std::size_t descriptors = support::descriptor_limit();
    auto workers = std::make_shared<Serving>(limits.within(descriptors, support::lowest_free_descriptor()), descriptors);
    for (auto* context : bound.workers()) {
        workers->workers.push_back(std::make_unique<Worker>(context->get_executor(), workers->limits, *workers));
        workers->workers.back()->self = std::shared_ptr<Worker>(workers, workers->workers.back().get());
    }
    // Listener i is on worker i's context.
    auto& listeners = bound.acceptors();
    std::vector<std::future<boost::system::error_code>> served;
    for (std::size_t i = 0; i < listeners.size(); ++i) {
        served.push_back(asio::co_spawn(listeners[i].get_executor(), accept_connections(listeners[i], workers, i, router),
                                        asio::use_future));
    }
    boost::system::error_code first;
    for (auto& ended : served) {
        const auto ec = ended.get();
        if (!first) first = ec;
    }
    return first;
}

}  // namespace orvessa::server
