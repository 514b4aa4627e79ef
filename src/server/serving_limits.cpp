#include "server/serving_limits.hpp"

#include <algorithm>

namespace orvessa::server {

ServingLimits ServingLimits::within(std::size_t descriptor_limit, std::size_t descriptors_in_use) const {
    ServingLimits fitted = *this;
    const std::size_t kept = descriptors_in_use + descriptor_reserve;
    // Never none: with no room left at all a single connection still lets /health in.
    const std::size_t room = descriptor_limit > kept ? descriptor_limit - kept : 1;
    fitted.max_connections = std::max<std::size_t>(1, std::min(max_connections, room));
    fitted.max_event_streams = std::min(max_event_streams, fitted.max_connections / 2);
    return fitted;
}

}  // namespace orvessa::server
