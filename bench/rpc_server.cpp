/*
 * Answers HTTP requests on one background thread, each connection served by its own coroutine. A
 * request is read, waits for its turn and latency, is looked up or answered by the model, and is
 * written back as one finished text. The worker count and the queue need no lock, because only
 * that thread touches them. The recording, the response table and the largest size are guarded by
 * the mutex, because the owner reads and switches them from other threads.
 */
#include "rpc_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace orvessa::bench {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

std::string response_of(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

}  // namespace

struct RpcServer::Io {
    // The acceptor binds here, in the constructing thread, which is why that thread's network
    // namespace counts and not that of the serving thread.
    Io(Answer answer, const std::string& address, unsigned short port, Pace pace)
        : answer(std::move(answer)), pace(pace), acceptor(context, tcp::endpoint(asio::ip::make_address(address), port)) {}

    // Takes up a call: at once while a worker is free, else after the calls that came before it.
    asio::awaitable<void> take_worker() {
        if (pace.workers == 0 || busy < pace.workers) {
            ++busy;
            co_return;
        }
        // This timer does not run out by itself; the wait ends when release_worker cancels it.
        asio::steady_timer turn(context, asio::steady_timer::time_point::max());
        waiting.push_back(&turn);
        boost::system::error_code ec;
        co_await turn.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        // The worker was handed over by release_worker, busy unchanged.
    }

    // Hands the worker to the longest waiting call, or frees it. With 2 workers, calls A and B
    // make busy 2 and C waits; when A ends, C goes on and busy stays 2, and after B and C it is 0.
    void release_worker() {
        if (waiting.empty()) {
            --busy;
            return;
        }
        waiting.front()->cancel();
        waiting.pop_front();
    }

    // Works on one call for the latency, as the controller would.
    asio::awaitable<void> work_on_call() {
        // With workers set but no latency, a call still goes through the queue.
        if (pace.latency.count() == 0 && pace.workers == 0) co_return;
        co_await take_worker();
        asio::steady_timer working(context, pace.latency);
        boost::system::error_code ec;
        co_await working.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        release_worker();
    }

    // The finished response to `body`, made on its first request.
    const std::string& response(const std::string& body) {
        std::lock_guard lock(mutex);
        if (recording) bodies.push_back(body);
        auto found = responses.find(body);
        if (found == responses.end()) {
            const std::string answered = answer(body);
            largest = std::max(largest, answered.size());
            // Growing an unordered_map does not move its elements, so references returned earlier
            // stay valid while new bodies are added.
            found = responses.emplace(body, response_of(answered)).first;
        }
        return found->second;
    }

    asio::awaitable<void> accept() {
        while (true) {
            auto socket = co_await acceptor.async_accept(asio::use_awaitable);
            socket.set_option(tcp::no_delay(true));
            asio::co_spawn(context, serve(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> serve(tcp::socket socket) {
        boost::beast::flat_buffer buffer;
        while (true) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(1024 * 1024);
            boost::system::error_code ec;
            co_await http::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
            // A client that closes its connection ends up here; returning destroys the socket.
            if (ec) co_return;
            co_await work_on_call();
            // Entries are never removed, so the text stays put while it is written.
            const std::string& bytes = response(parser.get().body());
            co_await asio::async_write(socket, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
        }
    }

    Answer answer;
    Pace pace;
    std::size_t busy = 0;                        // workers taken up
    std::deque<asio::steady_timer*> waiting;     // calls waiting for a worker, in order
    // Must stay declared before the acceptor, which is built from it.
    asio::io_context context;
    tcp::acceptor acceptor;
    mutable std::mutex mutex;
    bool recording = false;
    std::vector<std::string> bodies;
    std::unordered_map<std::string, std::string> responses;
    std::size_t largest = 0;
    std::thread thread;
};

RpcServer::RpcServer(Answer answer, const std::string& address, unsigned short port, Pace pace)
    : io_(std::make_unique<Io>(std::move(answer), address, port, pace)) {
    // Queued before the thread starts, so that run() finds work and does not return at once.
    asio::co_spawn(io_->context, io_->accept(), asio::detached);
    io_->thread = std::thread([io = io_.get()] { io->context.run(); });
}

RpcServer::~RpcServer() {
    // The thread must have left run() before Io is destroyed, since it works on Io's members.
    io_->context.stop();
    io_->thread.join();
}

void RpcServer::record(bool on) {
    std::lock_guard lock(io_->mutex);
    // Turning recording off keeps the bodies, so recorded() can be called afterwards.
    if (on) io_->bodies.clear();
    io_->recording = on;
}

std::vector<std::string> RpcServer::recorded() const {
    std::lock_guard lock(io_->mutex);
    return io_->bodies;
}

std::size_t RpcServer::largest_answer() const {
    std::lock_guard lock(io_->mutex);
    return io_->largest;
}

}  // namespace orvessa::bench
