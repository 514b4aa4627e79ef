/*
 * Runs one adb probe as a straight line of awaited steps: resolve, connect, write, read. Each step
 * hands its error back as a value, and the first error ends the probe with an empty result instead
 * of an exception. The socket lives in the coroutine's frame, so it closes on every way out.
 */
#include "discovery/probe_adb.hpp"

#include "discovery/adb_handshake.hpp"
#include "discovery/discovery_source.hpp"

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
    const std::string port = "5555";
    // The numeric flags make a name such as "tv.local" an error here instead of a DNS query.
    auto resolving =
        resolver.async_resolve(host, port, tcp::resolver::numeric_host | tcp::resolver::numeric_service, no_throw);
    auto [resolve_error, endpoints] = co_await std::move(resolving);
    if (resolve_error) co_return std::nullopt;

    tcp::socket socket(executor);
    auto connecting = asio::async_connect(socket, endpoints, no_throw);
    auto [connect_error, endpoint] = co_await std::move(connecting);
    if (connect_error) co_return std::nullopt;

    const auto& message = adb_connect_message();
    auto writing = asio::async_write(socket, asio::buffer(message), no_throw);
    auto [write_error, written] = co_await std::move(writing);
    if (write_error) co_return std::nullopt;

    std::array<unsigned char, adb_header_size> header{};
    // Completes only when the whole header has arrived; a peer that closes after 10 bytes gives an
    // error, so a partial header is never judged.
    auto reading = asio::async_read(socket, asio::buffer(header), no_throw);
    auto [read_error, read] = co_await std::move(reading);
    if (read_error || !shows_adb_device(header)) co_return std::nullopt;

    co_return DiscoveryResult{host, port, "ADB device " + host, std::string(wire_name(DiscoverySource::adb_device))};
}

}  // namespace orvessa::discovery
