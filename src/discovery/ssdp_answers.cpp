#include "discovery/ssdp_answers.hpp"

#include "support/text.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace orvessa::discovery {
namespace {

constexpr std::string_view harmony_urn = "urn:myharmony-com:device:harmony:";
constexpr std::uint16_t symcon_default_port = 3777;

// Schemes other than http and https have no default here, so parse_location keeps whatever port
// they name.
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
        // Checked after each digit, so value cannot overflow however long the text is: "65536"
        // fails at its last digit, when 6553 * 10 + 6 passes the limit.
        if (value > 65535) return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

}  // namespace

std::vector<SsdpHeader> ssdp_headers(std::string_view answer) {
    std::vector<SsdpHeader> headers;
    while (!answer.empty()) {
        std::string_view line = support::take_line(answer);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        headers.push_back({line.substr(0, colon), support::trim(line.substr(colon + 1))});
    }
    return headers;
}

std::optional<SsdpLocation> parse_location(std::string_view value) {
    const auto parsed = boost::urls::parse_uri(value);
    if (!parsed) return std::nullopt;
    // After an authority a path is empty or starts with "/". Boost.URL 1.81 ends a port at its
    // first non-digit and takes the rest for the path ("http://h:80a/x", "http://h::80/x"): no
    // URL at all, and dropping its port would merge that path into the host or the port.
    if (parsed->has_authority() && !parsed->encoded_path().empty() && !parsed->encoded_path().starts_with('/')) {
        return std::nullopt;
    }
    // An owned copy, because the parse result is only a view of the value and the steps below edit
    // the URL.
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

// Compares text and resolves nothing, so a host name fails even if it stands for the sender's
// address.
bool points_at_sender(const SsdpLocation& location, const support::Ipv4Address& sender) {
    return location.host == support::dotted(sender) && !location.has_credentials;
}

std::optional<DiscoveryResult> ssdp_identity(std::string_view answer, const support::Ipv4Address& sender) {
    if (!support::is_private_ipv4(sender)) return std::nullopt;

    std::string_view server;
    std::string_view symcon_name;
    bool harmony = false;
    std::optional<SsdpLocation> location;
    for (const auto& header : ssdp_headers(answer)) {
        if (support::iequals_ascii(header.name, "server")) {
            server = header.value;
        } else if (support::iequals_ascii(header.name, "x-symcon-name")) {
            symcon_name = header.value;
        } else if (support::iequals_ascii(header.name, "usn") || support::iequals_ascii(header.name, "nt") ||
                   support::iequals_ascii(header.name, "st")) {
            harmony = harmony || support::ascii_lower(header.value).contains(harmony_urn);
        } else if (support::iequals_ascii(header.name, "location")) {
            location = parse_location(header.value);
        }
    }

    if (!location || (location->scheme != "http" && location->scheme != "https") ||
        !points_at_sender(*location, sender)) {
        return std::nullopt;
    }
    if (support::ascii_lower(server).starts_with("ip-symcon") ||
        support::ascii_lower(symcon_name).contains("ip-symcon")) {
        return DiscoveryResult{support::dotted(sender), std::to_string(location->port.value_or(symcon_default_port)),
                               "IP-Symcon", std::string(wire_name(DiscoverySource::symcon))};
    }
    if (harmony) {
        return DiscoveryResult{support::dotted(sender), "8088", "Harmony Hub",
                               std::string(wire_name(DiscoverySource::harmony_hub))};
    }
    return std::nullopt;
}

void SsdpAnswers::take(std::string_view datagram, const support::Ipv4Address& sender, const NormalizedDiscoveryRequest& request) {
    if (!in_range(sender, request)) return;
    const std::string text = support::utf8_lossy(datagram);

    if (auto identity = ssdp_identity(text, sender)) {
        const auto source = parse_source(identity->source);
        if (source && source_selected(request.source, *source)) direct_bound.add(direct, std::move(*identity));
    }

    for (const auto& header : ssdp_headers(text)) {
        if (!support::iequals_ascii(header.name, "location")) continue;
        const auto location = parse_location(header.value);
        if (!location || location->scheme != "http" || !points_at_sender(*location, sender) ||
            locations.size() >= max_locations) {
            continue;
        }
        locations.emplace(location->normalized, support::dotted(sender));
    }
}

}  // namespace orvessa::discovery
