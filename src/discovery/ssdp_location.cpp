#include "discovery/ssdp_location.hpp"

#include "support/text.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace orvessa::discovery {
namespace {

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    return std::nullopt;
}

// Reads the port digits into `port` (an empty port counts as absent); false past 65535.
bool read_port(std::string_view digits, std::optional<std::uint16_t>& port) {
    if (digits.empty()) return true;
    unsigned long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 65535) return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

}  // namespace

std::optional<SsdpLocation> parse_location(std::string_view value) {
    const auto parsed = boost::urls::parse_uri(value);
    if (!parsed) return std::nullopt;
    // After an authority a path is empty or starts with "/". Boost.URL 1.81 ends a port at its
    // first non-digit and takes the rest for the path ("http://h:80a/x", "http://h::80/x"): no
    // URL at all, and dropping its port would merge that path into the host or the port.
    if (parsed->has_authority() && !parsed->encoded_path().empty() && !parsed->encoded_path().starts_with('/')) {
        return std::nullopt;
    }
    boost::urls::url url(*parsed);
    url.normalize();

    SsdpLocation location;
    location.scheme = support::ascii_lower(url.scheme());
    location.host = std::string(url.encoded_host());
    location.has_credentials = !url.encoded_user().empty() || !url.encoded_password().empty();

    if (url.has_port() && !read_port(url.port(), location.port)) return std::nullopt;
    if (location.port && location.port == default_port(location.scheme)) location.port.reset();
    if (url.has_port() && !location.port) url.remove_port();
    if (url.has_authority() && url.encoded_path().empty()) url.set_path_absolute(true);
    location.normalized = std::string(url.buffer());
    return location;
}

bool points_at_sender(const SsdpLocation& location, const support::Ipv4Address& sender) {
    return location.host == support::dotted(sender) && !location.has_credentials;
}

}  // namespace orvessa::discovery
