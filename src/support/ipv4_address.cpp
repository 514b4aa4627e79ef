#include "support/ipv4_address.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <type_traits>

namespace orvessa::support {

static_assert(std::is_same_v<Ipv4Address, boost::asio::ip::address_v4::bytes_type>);

std::optional<Ipv4Address> parse_ipv4(std::string_view text) {
    Ipv4Address out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto dot = text.find('.');
        const bool last = i + 1 == out.size();
        // A dot must follow each part but the last: "1.2.3" fails at its third part, "1.2.3.4.5"
        // at its fourth.
        if (last != (dot == std::string_view::npos)) return std::nullopt;
        const auto part = text.substr(0, dot);
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
        // At most three digits get here, so the value peaks at 999 and cannot overflow before the
        // range check.
        unsigned value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 255) return std::nullopt;
        out[i] = static_cast<unsigned char>(value);
        if (!last) text.remove_prefix(dot + 1);
    }
    return out;
}

std::string dotted(const Ipv4Address& address) { return boost::asio::ip::address_v4(address).to_string(); }

std::string dotted_prefix(const Ipv4Address& address) {
    std::string text = dotted(address);
    text.erase(text.rfind('.'));
    return text;
}

bool is_private_ipv4(const Ipv4Address& address) {
    // A /12 prefix fixes the second octet's upper four bits at 0001, hence 16 to 31.
    return address[0] == 10 || (address[0] == 172 && address[1] >= 16 && address[1] <= 31) ||
           (address[0] == 192 && address[1] == 168);
}

}  // namespace orvessa::support
