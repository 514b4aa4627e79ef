#include "discovery/ssdp_search.hpp"

#include "support/race_timer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <set>
#include <utility>
#include <vector>

namespace orvessa::discovery {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

constexpr std::string_view search_message =
    "M-SEARCH * HTTP/1.1\r\n"
    "HOST: 239.255.255.250:1900\r\n"
    "MAN: \"ssdp:discover\"\r\n"
    "MX: 2\r\n"
    "ST: ssdp:all\r\n"
    "\r\n";
static_assert(search_message.size() == 94);

constexpr std::size_t receive_buffer_size = 8192;
// Answers to the first search remembered (sender and a hash of the text), so that the same
// answers to the repeated search are not taken twice; past this, repeats pass as any answer.
constexpr std::size_t max_heard_answers = 1024;

}  // namespace

std::string_view ssdp_search_message() { return search_message; }

asio::awaitable<SsdpAnswers> listen_ssdp(const NormalizedDiscoveryRequest& request) {
    constexpr auto no_throw = asio::as_tuple(asio::use_awaitable);
    const auto executor = co_await asio::this_coro::executor;
    SsdpAnswers answers;

    udp::socket socket(executor);
    boost::system::error_code ec;
    socket.open(udp::v4(), ec);
    if (!ec) socket.bind({asio::ip::address_v4::any(), 0}, ec);
    if (ec) co_return answers;

    const udp::endpoint group{asio::ip::make_address_v4("239.255.255.250"), 1900};
    const auto send_search = [&] { return socket.async_send_to(asio::buffer(search_message), group, no_throw); };
    auto sending = send_search();
    co_await std::move(sending);
    std::size_t searches = 1;

    const auto start = asio::steady_timer::clock_type::now();
    asio::steady_timer wake(executor);
    std::vector<char> buffer(receive_buffer_size);
    udp::endpoint sender;
    std::set<std::pair<support::Ipv4Address, std::size_t>> heard;  // answers to the first search
    while (true) {
        // Wake for the next search while one is due, else at the end of the window.
        const bool search_due = searches < ssdp_searches;
        wake.expires_at(search_due ? start + static_cast<int>(searches) * ssdp_search_interval
                                   : start + ssdp_listen_window);
        auto receiving = socket.async_receive_from(asio::buffer(buffer), sender, no_throw);
        auto first = support::race_timer(std::move(receiving), wake, support::TimerEnds::at_expiry_or_cancellation);
        auto received = co_await std::move(first);
        if (!received) {
            if (!search_due) break;  // the window is over
            auto again = send_search();
            co_await std::move(again);
            ++searches;
            continue;
        }
        const auto [receive_error, size] = *received;
        if (receive_error) break;
        if (!sender.address().is_v4()) continue;
        const std::string_view text(buffer.data(), size);
        const auto address = sender.address().to_v4().to_bytes();
        // A device repeats its answers to the repeated search word for word; those add nothing.
        const auto answer = std::pair{address, std::hash<std::string_view>{}(text)};
        if (searches > 1 && heard.contains(answer)) continue;
        if (searches == 1 && heard.size() < max_heard_answers) heard.insert(answer);
        answers.take(text, address, request);
    }
    co_return answers;
}

}  // namespace orvessa::discovery
