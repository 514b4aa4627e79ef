#pragma once

#include "fixtures/fake_http_server.hpp"
#include "fixtures/net_namespace.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvessa::discovery::testing {

using orvessa::testing::NetNamespace;

// Runs a coroutine to its end on a fresh io_context driven by the calling thread inside `ns`.
template <class Factory>
auto run_inside(const NetNamespace& ns, Factory& make) {
    return ns.inside([&] {
        boost::asio::io_context context;
        auto future = boost::asio::co_spawn(context, make(), boost::asio::use_future);
        context.run();
        return future.get();
    });
}

// A private LAN for discovery tests: a network namespace whose loopback carries the given
// addresses (for example "192.168.77.10/24") and routes multicast, so an SSDP search sent
// to 239.255.255.250 reaches responders in the namespace and nothing else.
class DiscoveryLan {
public:
    explicit DiscoveryLan(const std::vector<std::string>& addresses);
    const NetNamespace& ns() const { return ns_; }

    // Runs a coroutine to its end on a fresh io_context driven by the calling thread inside
    // the namespace.
    template <class Factory>
    auto run(Factory make) const {
        return run_inside(ns_, make);
    }

private:
    NetNamespace ns_;
};

// One answer an SSDP responder sends, from a chosen local address.
struct SsdpReply {
    std::string from;  // a local address of the namespace
    std::string text;  // the whole datagram
};

// Joins 239.255.255.250:1900 on the namespace's loopback (construct inside the namespace) and
// answers every search with the planned replies, each from its own address; the first
// `lost_searches` searches it receives go unanswered, as if lost on the way.
class FakeSsdpResponder {
public:
    explicit FakeSsdpResponder(std::vector<SsdpReply> replies, std::size_t lost_searches = 0);
    ~FakeSsdpResponder();

    // The datagrams received so far.
    std::vector<std::string> searches() const;

private:
    void serve();

    std::vector<SsdpReply> replies_;
    std::size_t lost_searches_;
    int socket_ = -1;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> searches_;
    std::thread thread_;
};

// A TCP endpoint on port 5555 of one address that plays an adb device (construct inside the
// namespace): it reads what the client sends and answers with `answer`, or keeps silent.
class FakeAdbEndpoint {
public:
    enum class Mode { answer, silent };

    FakeAdbEndpoint(const std::string& address, std::string answer, Mode mode = Mode::answer);
    ~FakeAdbEndpoint();

    // Bytes received on the connections accepted so far, one entry per connection.
    std::vector<std::string> received() const;

private:
    void serve();

    std::string answer_;
    Mode mode_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    std::thread thread_;
};

// A 24-byte adb answer header with the given command and magic.
std::string adb_header(const char command[4], std::uint32_t magic);

// A fake device endpoint at `address`:`port` answering every request with `reply`.
inline std::unique_ptr<orvessa::testing::FakeHttpServer> device(const std::string& address, unsigned short port,
                                                                orvessa::testing::Reply reply) {
    return std::make_unique<orvessa::testing::FakeHttpServer>(
        [reply](const orvessa::testing::RecordedRequest&) { return reply; }, address, port);
}

}  // namespace orvessa::discovery::testing
