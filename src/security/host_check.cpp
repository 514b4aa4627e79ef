/*
 * Accepts a request's Host only when it names the bridge's own loopback address and port, and
 * otherwise gives a 403 refusal.
 */
#include "security/host_check.hpp"

#include "support/text.hpp"

namespace orvessa::security {

std::expected<void, support::Refusal> validate_host(std::string_view host) {
    if (support::iequals_ascii(support::trim(host), "127.0.0.1:38950")) return {};
    return std::unexpected(support::Refusal{403, "Forbidden bridge host"});
}

}  // namespace orvessa::security
