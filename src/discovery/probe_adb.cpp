#include "discovery/probe_adb.hpp"

#include "discovery/adb_handshake.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>

namespace orvessa::discovery {

namespace asio = boost::asio;
using asio::ip::tcp;

asio::awaitable<std::optional<DiscoveryResult>> probe_adb(std::string host) {
    constexpr auto no_throw = asio::as_tuple(asio::use_awaitable);
    const auto executor = co_await asio::this_coro::executor;

    tcp::resolver resolver(executor);
    auto [resolve_error, endpoints] =
        co_await resolver.async_resolve(host, "5555", tcp::resolver::numeric_host | tcp::resolver::numeric_service,
                                        no_throw);
    if (resolve_error) co_return std::nullopt;

    tcp::socket socket(executor);
    auto [connect_error, endpoint] = co_await asio::async_connect(socket, endpoints, no_throw);
    if (connect_error) co_return std::nullopt;

    const auto& message = adb_connect_message();
    auto [write_error, written] = co_await asio::async_write(socket, asio::buffer(message), no_throw);
    if (write_error) co_return std::nullopt;

    std::array<unsigned char, adb_header_size> header{};
    auto [read_error, read] = co_await asio::async_read(socket, asio::buffer(header), no_throw);
    if (read_error || !shows_adb_device(header)) co_return std::nullopt;

    co_return DiscoveryResult{host, "5555", "ADB device " + host, "ADB-DEVICE"};
}

}  // namespace orvessa::discovery
