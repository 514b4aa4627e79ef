#include "server/http_server.hpp"

#include "server/answer_bytes.hpp"
#include "server/json_body.hpp"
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
#include <boost/beast/http/read.hpp>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <vector>

namespace orvessa::server {
namespace {

using asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// Where a connection that ended by an exception is reported, at debug level.
constexpr std::string_view log_target = "orvessa_bridge::server";
constexpr std::size_t max_header_bytes = 16 * 1024;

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

// One worker's connections that wait for their next request, longest waiting first. Without
// descriptors left the bridge could accept nobody, not even a /health call, for as long as idle
// clients hold their connections; so then the connections that have waited longest are closed,
// as HTTP lets a server close an idle connection at any time. A WebSocket stream or a connection
// whose request is being handled is never closed this way.
//
// A connection stays on the worker that serves it, so the list is only ever touched on that
// worker's thread: a wait links a node of its own into the list, without a lock or an allocation.
// Other workers read only how many wait and since when the longest has waited, to choose whose
// connections to close.
class IdleConnections {
public:
    using Clock = std::chrono::steady_clock;

    // One connection's wait for its next request, listed for the time of that wait.
    class Wait {
    public:
        Wait(IdleConnections& idle, tcp::socket& socket) : idle_(idle), socket_(socket), since_(Clock::now()) {
            idle_.link(*this);
        }
        ~Wait() {
            if (listed_) idle_.unlink(*this);
        }
        Wait(const Wait&) = delete;
        Wait& operator=(const Wait&) = delete;

    private:
        friend class IdleConnections;
        IdleConnections& idle_;
        tcp::socket& socket_;
        Clock::time_point since_;
        Wait* previous_ = nullptr;
        Wait* next_ = nullptr;
        bool listed_ = false;
    };

    // Closes up to `count` of the connections that have waited longest, of those waiting since
    // `no_later_than` or before; returns how many. Runs on the worker's own thread, where each
    // of them is suspended in its read.
    std::size_t close_longest_waiting(std::size_t count, Clock::time_point no_later_than) {
        std::size_t closed = 0;
        for (; closed < count && first_ != nullptr && first_->since_ <= no_later_than; ++closed) {
            Wait& longest = *first_;
            unlink(longest);
            boost::system::error_code ignored;
            longest.socket_.close(ignored);
        }
        return closed;
    }

    // How many wait now, and since when the longest of them has waited (Clock's maximum when
    // none does); read by other workers, so only hints there.
    std::size_t size() const { return size_.load(std::memory_order_relaxed); }
    Clock::time_point longest_since() const { return longest_since_.load(std::memory_order_relaxed); }

private:
    void link(Wait& wait) {
        wait.previous_ = last_;
        (last_ != nullptr ? last_->next_ : first_) = &wait;
        last_ = &wait;
        wait.listed_ = true;
        if (first_ == &wait) longest_since_.store(wait.since_, std::memory_order_relaxed);
        size_.store(size_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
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

    Wait* first_ = nullptr;
    Wait* last_ = nullptr;
    std::atomic<std::size_t> size_{0};
    std::atomic<Clock::time_point> longest_since_{Clock::time_point::max()};
};

// The serving workers, one per listener, each with its idle connections and the number of
// connections it serves.
struct Worker {
    explicit Worker(asio::any_io_executor e) : executor(std::move(e)) {}
    asio::any_io_executor executor;
    IdleConnections idle;
    std::atomic<std::size_t> connections{0};
};
using Workers = std::vector<std::unique_ptr<Worker>>;

// One connection counted with the worker that serves it, for as long as it lives.
class ServedBy {
public:
    explicit ServedBy(std::shared_ptr<Worker> worker) : worker_(std::move(worker)) {
        worker_->connections.fetch_add(1, std::memory_order_relaxed);
    }
    ServedBy(ServedBy&&) = default;
    ~ServedBy() {
        if (worker_) worker_->connections.fetch_sub(1, std::memory_order_relaxed);
    }
    Worker& operator*() const { return *worker_; }

private:
    std::shared_ptr<Worker> worker_;
};

// The kernel spreads new connections over the listeners by a hash of their addresses, which
// leaves some workers with more connections than others; a connection accepted by a worker that
// serves more than the least busy one is handed to that one, so that the workers stay within one
// connection of each other, as a round robin would leave them.
std::size_t serving_worker(const Workers& workers, std::size_t self) {
    std::size_t fewest = self;
    std::size_t least = workers[self]->connections.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < workers.size(); ++i) {
        const auto count = workers[i]->connections.load(std::memory_order_relaxed);
        if (count < least) {
            least = count;
            fewest = i;
        }
    }
    return fewest;
}

// Frees descriptors for worker `self`, which is out of them, by closing up to `count` of the
// connections that have waited longest, whichever worker serves them. A worker's longest wait
// is known, its next ones are not: so the workers are asked one connection at a time, the one
// whose longest wait began first before the others, and again in the same order while more are
// needed; and none closes a connection that began to wait after the latest of the longest waits
// asked for, which also keeps a worker asked twice on an outdated hint from closing its newer
// ones. Worker `self` closes its share at once, the others on their own threads. Returns how
// many were asked for.
std::size_t free_descriptors(const std::shared_ptr<const Workers>& workers, std::size_t self, std::size_t count) {
    // The hints are read once, as the other workers change them meanwhile.
    struct Waiting {
        IdleConnections::Clock::time_point since;
        std::size_t size;
        std::size_t worker;
    };
    std::vector<Waiting> order;
    for (std::size_t i = 0; i < workers->size(); ++i) {
        const auto& idle = (*workers)[i]->idle;
        order.push_back({idle.longest_since(), idle.size(), i});
    }
    std::ranges::sort(order, {}, &Waiting::since);
    std::vector<std::size_t> asked(workers->size(), 0);
    std::size_t freed = 0;
    auto latest = IdleConnections::Clock::time_point::min();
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
            (*workers)[i]->idle.close_longest_waiting(asked[i], latest);
        } else {
            asio::post((*workers)[i]->executor, [workers, i, share = asked[i], latest] {
                (*workers)[i]->idle.close_longest_waiting(share, latest);
            });
        }
    }
    return freed;
}

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<const Router> router, ServedBy worker) {
    using namespace asio::experimental::awaitable_operators;
    beast::flat_buffer buffer;
    std::string header;
    for (;;) {
        // A fresh parser for every request: a parser holds one message only.
        http::request_parser<http::string_body> parser;
        parser.header_limit(max_header_bytes);
        parser.body_limit(max_request_body_bytes);

        boost::system::error_code ec;
        {
            IdleConnections::Wait waiting{(*worker).idle, socket};
            std::tie(ec, std::ignore) = co_await http::async_read_header(socket, buffer, parser, use_tuple);
        }
        // Closed while it waited, to free its descriptor.
        if (!socket.is_open()) co_return;
        // A declared length past the limit is refused as soon as the header is complete.
        bool body_too_large = ec == http::error::body_limit;
        if (body_too_large) ec = {};
        if (ec == http::error::header_limit) co_return co_await refuse_unreadable(socket, http::status::request_header_fields_too_large, header);
        if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset) co_return;
        if (ec) co_return co_await refuse_unreadable(socket, http::status::bad_request, header);

        if (!body_too_large && parser.get()[http::field::expect] == "100-continue" && !parser.is_done()) {
            static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
            auto [write_ec, written] = co_await asio::async_write(socket, asio::buffer(go_on), use_tuple);
            if (write_ec) co_return;
        }
        if (!body_too_large && !parser.is_done()) {
            std::tie(ec, std::ignore) = co_await http::async_read(socket, buffer, parser, use_tuple);
            if (ec == http::error::body_limit) {
                body_too_large = true;
            } else if (ec == http::error::end_of_stream || ec == asio::error::eof) {
                co_return;
            } else if (ec) {
                co_return co_await refuse_unreadable(socket, http::status::bad_request, header);
            }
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
        const bool upgrading = answer.upgrade && answer.response.result() == http::status::switching_protocols;
        const bool keep_alive = request.keep_alive() && !body_too_large && !upgrading;
        answer.response.version(request.version());
        if (!upgrading) answer.response.keep_alive(keep_alive);

        const bool head = request.method() == http::verb::head;
        if (!co_await write_answer(socket, answer.response, head, header, answer.preset_fields)) co_return;
        if (upgrading) {
            // The stream lives on in this frame: it keeps no header buffer.
            header = std::string{};
            auto upgraded = answer.upgrade(std::move(socket), std::move(buffer));
            co_return co_await std::move(upgraded);
        }
        if (body_too_large) co_return co_await discard_unread_input(socket);
        if (!keep_alive) break;
    }
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
}

// Descriptors kept free beside the connections: a request's adb run needs a few (its output
// pipes, its process descriptor), the health route a UDP socket.
constexpr std::size_t descriptor_reserve = 32;
// Connections closed at once when an accept finds no descriptor left.
constexpr std::size_t closed_when_out_of_descriptors = 16;

std::size_t descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    return static_cast<std::size_t>(limit.rlim_cur);
}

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
// context of a worker with fewer connections.
asio::awaitable<boost::system::error_code> accept_connections(tcp::acceptor& listener,
                                                              std::shared_ptr<const Workers> workers,
                                                              std::size_t self, std::shared_ptr<const Router> router) {
    using std::chrono::milliseconds;
    asio::steady_timer pause{listener.get_executor()};
    const std::size_t limit = descriptor_limit();
    auto worker = [&workers](std::size_t i) { return std::shared_ptr<Worker>(workers, (*workers)[i].get()); };
    for (;;) {
        auto [ec, socket] = co_await listener.async_accept(use_tuple);
        if (ec == asio::error::operation_aborted || !listener.is_open()) co_return ec;
        if (ec) {
            // Out of descriptors: free some by closing the longest-idle connections, then accept
            // again once they are closed. Otherwise (nothing idle to close, a connection reset
            // before accept): keep serving, but do not spin while the condition lasts.
            const bool freeing = out_of_descriptors(ec) && free_descriptors(workers, self, closed_when_out_of_descriptors) > 0;
            pause.expires_after(freeing ? milliseconds(5) : milliseconds(50));
            co_await pause.async_wait(use_tuple);
            continue;
        }
        // Descriptors are numbered from the lowest free one, so a number this high means that
        // nearly all are taken: one idle connection makes room for the reserve.
        if (limit != SIZE_MAX && static_cast<std::size_t>(socket.native_handle()) + descriptor_reserve >= limit)
            free_descriptors(workers, self, 1);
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
        if (released) continue;
        ServedBy served{worker(target)};
        auto handed_over = serve_handed_over(protocol, handle, router, std::move(served));
        asio::co_spawn((*workers)[target]->executor, std::move(handed_over),
                       support::report_task_end(log_target, "A connection"));
    }
}

}  // namespace

boost::system::error_code serve(std::span<tcp::acceptor> listeners, std::shared_ptr<const Router> router) {
    auto workers = std::make_shared<Workers>();
    for (auto& listener : listeners) workers->push_back(std::make_unique<Worker>(listener.get_executor()));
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
