#pragma once

#include <string_view>

namespace orvessa::support {

// True when `host` is a host name or dotted IPv4 address a controller may be given as: 1 to
// 253 bytes, and every piece between dots (empty pieces included) 1 to 63 bytes of ASCII
// letters, digits and "-", neither beginning nor ending with "-". Ports, IPv6 addresses,
// white space, underscores and non-ASCII text all fail.
bool valid_host(std::string_view host);

}  // namespace orvessa::support
