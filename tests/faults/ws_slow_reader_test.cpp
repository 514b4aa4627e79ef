// A WebSocket client that stops reading while events keep coming: its stream ends once it is
// more than the channel's capacity behind, even though it never reads again; the other streams
// receive every event; publishers never wait; the ended stream leaves no descriptor behind; a
// client that goes away without a word ends its stream at once.
#include "faults/eventually.hpp"
#include "fixtures/fake_adb.hpp"
#include "fixtures/process_resources.hpp"
#include "fixtures/server_harness.hpp"
#include "server/build_router.hpp"

#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvessa::faults {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;
using tcp = asio::ip::tcp;
using testing::resources_of;

constexpr const char* subscriber_origin = "http://localhost:8082";
constexpr std::size_t capacity = device_monitor::DeviceMonitor::event_capacity;

// An event whose text is about `size` bytes and names its number.
contracts::BridgeEvent numbered_event(int number, std::size_t size) {
    return contracts::DeviceStateChangedEvent{contracts::BridgeDevice{
        "vq72-usb-" + std::to_string(number), "usb", std::to_string(number), std::string(size, 'm'), std::nullopt,
        contracts::BridgeDeviceState::ready, "authorized", "2026-01-01T00:00:00Z", std::nullopt}};
}

int number_of(const std::string& text) {
    return std::stoi(std::string(boost::json::parse(text).at("device").at("serial").as_string()));
}

class SlowReader : public ::testing::Test {
protected:
    SlowReader() : state(adb.runtime(), security::OriginPolicy::from_values(std::nullopt, std::nullopt)) {
        auto handshake = state.sessions.issue_token();
        token = handshake->token;
    }

    // A client that upgrades and then never reads, with a small receive buffer.
    tcp::socket stalled_client() {
        tcp::socket socket{io};
        const int small = 4096;
        socket.open(tcp::v4());
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        socket.connect({asio::ip::make_address_v4("127.0.0.1"), server.port()});
        asio::write(socket, asio::buffer("GET /ws?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:38950\r\nOrigin: " +
                                         subscriber_origin +
                                         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: a2V5\r\n"
                                         "Sec-WebSocket-Version: 13\r\n\r\n"));
        std::string answer;
        asio::read_until(socket, asio::dynamic_buffer(answer), "\r\n\r\n");
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 101")) << answer;
        return socket;
    }

    // A library client that reads every frame on a thread of its own until `count` arrived or
    // the stream ended. Its connection stays open for the rest of the test.
    struct Reader {
        std::shared_ptr<websocket::stream<tcp::socket>> stream;
        std::shared_ptr<std::atomic<std::size_t>> progress;  // frames read so far
        std::future<std::vector<int>> numbers;               // of the events read, in order
    };

    Reader reader(std::size_t count) {
        tcp::socket socket{io};
        socket.connect({asio::ip::make_address_v4("127.0.0.1"), server.port()});
        timeval timeout{30, 0};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        auto stream = std::make_shared<websocket::stream<tcp::socket>>(std::move(socket));
        stream->set_option(websocket::stream_base::decorator(
            [](websocket::request_type& request) { request.set(beast::http::field::origin, subscriber_origin); }));
        stream->handshake(testing::bridge_host, "/ws?token=" + token);
        stream->read_message_max(64 * 1024 * 1024);
        auto progress = std::make_shared<std::atomic<std::size_t>>(0);
        auto numbers = std::async(std::launch::async, [stream, progress, count] {
            std::vector<int> numbers;
            boost::system::error_code ec;
            while (numbers.size() < count) {
                beast::flat_buffer buffer;
                stream->read(buffer, ec);
                if (ec) break;
                numbers.push_back(number_of(beast::buffers_to_string(buffer.data())));
                ++*progress;
            }
            return numbers;
        });
        return Reader{std::move(stream), std::move(progress), std::move(numbers)};
    }

    testing::FakeAdb adb;
    server::BridgeState state;
    std::string token;
    testing::ServerHarness server{server::build_router_with_state(state)};
    asio::io_context io;
};

TEST_F(SlowReader, StreamEndsWithoutTheClientReadingAgainWhileOthersGetEveryEvent) {
    // Bursts below the capacity, each taken by the readers before the next: only the stalled
    // stream falls behind. 192 events of 256 KiB are 48 MiB, far more than the stalled
    // connection's socket buffers take (Linux grows a send buffer to 4 MiB by default), so its
    // stream waits in a write while well over the capacity of further events is published.
    constexpr std::size_t burst = capacity / 2;
    constexpr int bursts = 12;
    constexpr std::size_t event_size = 256 * 1024;
    constexpr int publishers = 4;
    static_assert(burst % publishers == 0);

    auto stalled = stalled_client();
    std::vector<Reader> readers;
    for (int i = 0; i < 2; ++i) readers.push_back(reader(burst * bursts));
    const auto with_stalled_stream = resources_of();

    std::atomic<int> next_number = 0;
    for (int b = 0; b < bursts; ++b) {
        // Several threads publish at once; none of them waits for any stream.
        std::vector<std::future<void>> publishing;
        for (int p = 0; p < publishers; ++p) {
            publishing.push_back(std::async(std::launch::async, [&] {
                for (std::size_t i = 0; i < burst / publishers; ++i) {
                    state.device_monitor.publish_event(numbered_event(next_number++, event_size));
                }
            }));
        }
        for (auto& p : publishing) ASSERT_EQ(p.wait_for(30s), std::future_status::ready) << "a publisher blocked";
        // The readers take the burst before the next one comes: a stream whose client reads
        // must never fall behind.
        const auto published = burst * static_cast<std::size_t>(b + 1);
        ASSERT_TRUE(eventually([&] {
            return std::ranges::all_of(readers, [&](const Reader& r) { return *r.progress >= published; });
        })) << "a reader fell behind";
    }

    // Every reader got every event, in one and the same order.
    std::vector<std::vector<int>> received;
    for (auto& r : readers) {
        ASSERT_EQ(r.numbers.wait_for(30s), std::future_status::ready);
        received.push_back(r.numbers.get());
    }
    ASSERT_EQ(received[0].size(), burst * bursts);
    EXPECT_EQ(received[1], received[0]);
    auto sorted = received[0];
    std::ranges::sort(sorted);
    for (int n = 0; n < static_cast<int>(sorted.size()); ++n) ASSERT_EQ(sorted[n], n);

    // The stalled stream has ended, and closed its connection, while its client still does not
    // read: the bridge holds one descriptor less.
    EXPECT_TRUE(eventually([&] { return resources_of().open_descriptors == with_stalled_stream.open_descriptors - 1; }))
        << resources_of().open_descriptors << " descriptors, " << with_stalled_stream.open_descriptors
        << " with the stalled stream";
    // No thread stays behind for the ended stream; the readers' own threads have ended.
    EXPECT_TRUE(eventually([&] { return resources_of().threads == with_stalled_stream.threads - readers.size(); }));

    // Once the client reads, it finds what was already sent and then the end, far short of
    // everything published.
    std::size_t received_bytes = 0;
    boost::system::error_code ec;
    char chunk[65536];
    timeval timeout{30, 0};
    ::setsockopt(stalled.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    while (!ec) received_bytes += stalled.read_some(asio::buffer(chunk), ec);
    EXPECT_EQ(ec, asio::error::eof);
    EXPECT_LT(received_bytes, burst * bursts * event_size);
}

TEST_F(SlowReader, StreamOfAClientThatWentAwayEndsWithoutAnyEvent) {
    for (const bool reset : {false, true}) {
        std::optional<tcp::socket> gone = stalled_client();
        const auto with_stream = resources_of();
        // This process's side goes, with its end of stream or a reset, without a close frame;
        // no event is published.
        if (reset) {
            const linger abort{1, 0};
            ::setsockopt(gone->native_handle(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        gone.reset();
        // The stream reads its client, so it sees the end of the connection at once and releases
        // its subscription and the bridge's side of the connection.
        EXPECT_TRUE(eventually([&] { return resources_of().open_descriptors == with_stream.open_descriptors - 2; }))
            << (reset ? "reset: " : "end of stream: ") << resources_of().open_descriptors << " descriptors, "
            << with_stream.open_descriptors << " with the stream";
    }
}

}  // namespace
}  // namespace orvessa::faults
