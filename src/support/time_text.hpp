#pragma once

#include <cstdint>
#include <string>

namespace orvessa::support {

// The current UTC time as "YYYY-MM-DDTHH:MM:SSZ", in whole seconds from the system clock.
std::string timestamp_string();

// The same text for a given count of seconds since the Unix epoch. A time before the epoch
// reads as the epoch itself, "1970-01-01T00:00:00Z".
std::string timestamp_string_at(std::int64_t unix_seconds);

}  // namespace orvessa::support
