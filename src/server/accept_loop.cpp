#include "server/accept_loop.hpp"

#include "server/connection_loop.hpp"
#include "server/worker_balancing.hpp"
#include "support/task_failure.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string_view>
#include <utility>

namespace orvessa::server {
namespace {

using asio::ip::tcp;
// Where a connection that ended by an exception is reported, at debug level.
constexpr std::string_view log_target = "orvessa_bridge::server";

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

}  // namespace

asio::awaitable<boost::system::error_code> accept_connections(tcp::acceptor& listener,
                                                              std::shared_ptr<Serving> workers, std::size_t self,
                                                              std::shared_ptr<const Router> router) {
    using std::chrono::milliseconds;
    constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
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

}  // namespace orvessa::server
