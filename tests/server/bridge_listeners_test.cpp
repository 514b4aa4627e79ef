// The bridge's listeners: one per worker on one port (one in all in the posix flavour), the
// instance lock that keeps a second bridge off that port, the spread of new connections over the
// workers and the end of serving once every listener is closed.
#include "server/bridge_listeners.hpp"
#include "server/http_server.hpp"
#include "support/runtime.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

namespace orvessa::server {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

// Each test binds a set of listeners to a loopback port that the kernel picks, then works with the
// port read back from the set. The first two use the sockets directly and run no event loop, so
// the test itself drains the queues and sees the bind errors. The last two run serve() on a second
// thread, act as its client or wait on its future, and end it by closing each listener on its own
// executor. Acceptors refer to their contexts, so the contexts are declared first and outlive
// them.
const tcp::endpoint any_loopback_port{asio::ip::make_address_v4("127.0.0.1"), 0};

// The pointers aim into the vector, so it must not grow while they are in use; callers create it
// with its final three contexts.
std::vector<asio::io_context*> contexts_of(std::vector<asio::io_context>& contexts) {
    std::vector<asio::io_context*> pointers;
    for (auto& context : contexts) pointers.push_back(&context);
    return pointers;
}

TEST(BridgeListenersTest, SecondBindOfTheAddressFailsUntilTheFirstIsGone) {
    std::vector<asio::io_context> contexts(3);
    auto first = BridgeListeners::bind(any_loopback_port, contexts_of(contexts));
    ASSERT_TRUE(first.has_value()) << first.error().message();
    // One listener per worker where the kernel spreads connections over them; one elsewhere.
    ASSERT_EQ(first->acceptors().size(), ORVESSA_PLATFORM_POSIX ? 1u : 3u);
    EXPECT_EQ(first->workers().size(), 3u);
    for (auto& listener : first->acceptors()) EXPECT_EQ(listener.local_endpoint().port(), first->port());

    const tcp::endpoint taken{any_loopback_port.address(), first->port()};
    auto second = BridgeListeners::bind(taken, contexts_of(contexts));
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), boost::system::errc::address_in_use) << second.error().message();
    // A plain listener, as another program would bind, is refused too.
    tcp::acceptor plain{contexts[0]};
    plain.open(tcp::v4());
    plain.set_option(asio::socket_base::reuse_address(true));
    boost::system::error_code ec;
    plain.bind(taken, ec);
    EXPECT_EQ(ec, boost::system::errc::address_in_use) << ec.message();

    first = std::unexpected(boost::system::error_code{});
    auto again = BridgeListeners::bind(taken, contexts_of(contexts));
    EXPECT_TRUE(again.has_value()) << again.error().message();
}

TEST(BridgeListenersTest, NewConnectionsReachEveryListener) {
    std::vector<asio::io_context> contexts(3);
    auto listeners = BridgeListeners::bind(any_loopback_port, contexts_of(contexts));
    ASSERT_TRUE(listeners.has_value()) << listeners.error().message();
    asio::io_context client;
    std::vector<tcp::socket> clients;
    // connect() returns once the kernel has finished the handshake, so clients can queue up before
    // accept is called.
    for (int i = 0; i < 60; ++i) {
        clients.emplace_back(client).connect({any_loopback_port.address(), listeners->port()});
    }
    // The handshakes are complete; each connection waits in the queue of one listener.
    std::size_t total = 0;
    for (auto& listener : listeners->acceptors()) {
        // A blocking accept would wait forever on an empty queue; this one reports an error
        // instead, which ends the loop below.
        listener.non_blocking(true);
        std::size_t accepted = 0;
        for (boost::system::error_code ec; !ec;) {
            tcp::socket socket{listener.get_executor()};
            listener.accept(socket, ec);
            if (!ec) ++accepted;
        }
        // The shares vary with the hash, so only an empty one is a failure. With an even hash that
        // has a chance of about 3 * (2/3)^60, far below one in a billion.
        EXPECT_GT(accepted, 0u) << "a listener got none of 60 connections";
        total += accepted;
    }
    EXPECT_EQ(total, 60u);
}

BridgeState test_state() {
    return BridgeState{adb_runtime::AdbRuntime::at("/nonexistent/platform-tools"),
                       security::OriginPolicy::from_values(std::nullopt, std::nullopt)};
}

// Answers with the thread that serves the connection.
asio::awaitable<RouteAnswer> serving_thread(const BridgeState&, const RouteRequest&) {
    // Nothing is awaited before the id is read, so it names the thread that runs this handler.
    std::ostringstream id;
    id << std::this_thread::get_id();
    co_return error_response(200, id.str());
}

// The kernel spreads connections by a hash; the workers still serve connections within one of
// each other, each on its own thread.
TEST(BridgeListenersTest, OpenConnectionsAreSpreadEvenlyOverTheWorkers) {
    support::Runtime runtime{3};
    std::vector<asio::io_context*> contexts;
    for (std::size_t i = 0; i < runtime.size(); ++i) contexts.push_back(&runtime.context(i));
    auto listeners = BridgeListeners::bind(any_loopback_port, contexts);
    ASSERT_TRUE(listeners.has_value()) << listeners.error().message();
    auto router = std::make_shared<Router>(test_state());
    router->add(http::verb::get, "/thread", serving_thread);
    auto served = std::async(std::launch::async, [&] { return serve(*listeners, router); });

    asio::io_context client;
    std::vector<tcp::socket> open;
    std::map<std::string, int> per_thread;
    for (int i = 0; i < 30; ++i) {
        auto& socket = open.emplace_back(client);
        socket.connect({any_loopback_port.address(), listeners->port()});
        http::request<http::empty_body> request{http::verb::get, "/thread", 11};
        request.set(http::field::host, "127.0.0.1:38950");
        http::write(socket, request);
        beast::flat_buffer buffer;
        http::response<http::string_body> answer;
        http::read(socket, buffer, answer);
        ASSERT_EQ(answer.result_int(), 200u) << answer.body();
        ++per_thread[answer.body()];
    }
    EXPECT_EQ(per_thread.size(), 3u);
    for (const auto& [thread, count] : per_thread) EXPECT_EQ(count, 10) << thread;

    for (auto& listener : listeners->acceptors()) {
        asio::post(listener.get_executor(), asio::use_future([&listener] { listener.close(); })).wait();
    }
    EXPECT_EQ(served.wait_for(10s), std::future_status::ready);
    open.clear();
    router->state().device_monitor.close_events();
}

TEST(BridgeListenersTest, ServingEndsOnceEveryListenerIsClosedAndThePortRefuses) {
    support::Runtime runtime{3};
    std::vector<asio::io_context*> contexts;
    for (std::size_t i = 0; i < runtime.size(); ++i) contexts.push_back(&runtime.context(i));
    auto listeners = BridgeListeners::bind(any_loopback_port, contexts);
    ASSERT_TRUE(listeners.has_value()) << listeners.error().message();
    const tcp::endpoint bridge{any_loopback_port.address(), listeners->port()};
    auto served = std::async(std::launch::async, [&] {
        return serve(*listeners, std::make_shared<const Router>(test_state()));
    });
    // Close all but the last: serving goes on.
    auto& acceptors = listeners->acceptors();
    for (std::size_t i = 0; i + 1 < acceptors.size(); ++i) {
        asio::post(acceptors[i].get_executor(), asio::use_future([&listener = acceptors[i]] { listener.close(); })).wait();
    }
    EXPECT_EQ(served.wait_for(200ms), std::future_status::timeout);
    asio::post(acceptors.back().get_executor(), asio::use_future([&listener = acceptors.back()] { listener.close(); })).wait();
    ASSERT_EQ(served.wait_for(10s), std::future_status::ready);
    // Aborted, or a bad descriptor when a listener was closed before its loop first accepted.
    EXPECT_TRUE(served.get().failed());

    asio::io_context client;
    tcp::socket socket{client};
    boost::system::error_code ec;
    socket.connect(bridge, ec);
    EXPECT_EQ(ec, boost::system::errc::connection_refused) << ec.message();
}

}  // namespace
}  // namespace orvessa::server
