/*
 * Checks a host name piece by piece, cutting it at each dot.
 */
#include "support/valid_host.hpp"

namespace orvessa::support {
namespace {

bool is_label_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool valid_piece(std::string_view piece) {
    if (piece.empty() || piece.size() > 63) return false;
    if (piece.front() == '-' || piece.back() == '-') return false;
    for (char c : piece) {
        if (!is_label_byte(c)) return false;
    }
    return true;
}

}  // namespace

bool valid_host(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    while (true) {
        const auto dot = host.find('.');
        // Without a dot, substr takes all that is left, so the last piece is checked before the
        // loop ends.
        if (!valid_piece(host.substr(0, dot))) return false;
        if (dot == std::string_view::npos) return true;
        // A trailing dot leaves an empty rest, which fails as an empty piece.
        host.remove_prefix(dot + 1);
    }
}

}  // namespace orvessa::support
