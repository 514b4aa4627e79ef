/*
 * Fetches small documents from devices by numeric address, turning every failure into an empty
 * optional so that callers need no error handling. A URL is parsed, its host and port are
 * converted to an endpoint without a name lookup, and the request goes through the client supplied
 * by the caller, which client() sets up with the discovery limits.
 */
#include "discovery/discovery_client.hpp"

#include "support/http_client.hpp"
#include "support/text.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <arpa/inet.h>

namespace orvessa::discovery {
namespace {

namespace asio = boost::asio;

// The address a URL's host names: an IP literal, or the numeric forms the C library reads as
// IPv4 (192.168.001.5 is 192.168.1.5). A host name gives none.
std::optional<asio::ip::address> host_address(const boost::urls::url_view& url) {
    switch (url.host_type()) {
    case boost::urls::host_type::ipv4:
        return asio::ip::address_v4(url.host_ipv4_address().to_uint());
    case boost::urls::host_type::ipv6:
        return asio::ip::address_v6(url.host_ipv6_address().to_bytes());
    case boost::urls::host_type::name: {
        const std::string host(url.encoded_host());
        // Only digits and dots reach inet_aton, which would otherwise also take hexadecimal parts
        // such as 0x7f. It accepts fewer than four parts too, so 10.1 becomes 10.0.0.1.
        if (host.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
        in_addr numeric{};
        if (::inet_aton(host.c_str(), &numeric) == 0) return std::nullopt;
        // inet_aton stores the address in network byte order, while address_v4 takes the number in
        // host order.
        return asio::ip::address_v4(ntohl(numeric.s_addr));
    }
    default:
        return std::nullopt;
    }
}

std::optional<std::uint16_t> url_port(const boost::urls::url_view& url) {
    if (!url.has_port() || url.port().empty()) return 80;
    unsigned long value = 0;
    for (char c : url.port()) {
        value = value * 10 + static_cast<unsigned long>(c - '0');
        // Testing after each digit keeps the value small enough never to overflow, however long
        // the port text is. 65535 passes; 65536 gives none.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

support::HttpClient client(asio::any_io_executor executor) {
    return support::HttpClient(std::move(executor), support::HttpClientSettings{
                                                        .connect_timeout = discovery_connect_timeout,
                                                        .request_timeout = discovery_request_timeout,
                                                        .request_timeout_start = support::TimeoutStart::connecting,
                                                        .body_limit = max_discovery_body_bytes,
                                                    });
}

// The awaitable does not run until it is awaited, so the text must still exist then, and the
// client must live until the fetch ends.
asio::awaitable<std::optional<std::string>> get(support::HttpClient& client, std::string_view text) {
    const auto parsed = boost::urls::parse_uri(text);
    if (!parsed || support::ascii_lower(parsed->scheme()) != "http") co_return std::nullopt;
    const auto address = host_address(*parsed);
    const auto port = url_port(*parsed);
    if (!address || !port) co_return std::nullopt;

    support::HttpRequest request;
    request.endpoint = {*address, *port};
    request.host = std::string(parsed->encoded_host_and_port());
    request.target = std::string(parsed->encoded_target());
    // A URL may go straight from host to query: "?x=1" becomes "/?x=1", and an empty target
    // becomes "/".
    if (request.target.empty() || request.target.front() != '/') request.target.insert(0, "/");

    auto sending = client.send(std::move(request));
    auto answer = co_await std::move(sending);
    if (!answer || answer->status < 200 || answer->status > 299) co_return std::nullopt;
    if (!support::is_valid_utf8(answer->body)) co_return std::nullopt;
    co_return std::move(answer->body);
}

}  // namespace orvessa::discovery
