#pragma once

namespace orvessa::faults {

// The page origin the fault tests' requests carry, one the bridge allows by default.
inline constexpr const char* origin = "http://127.0.0.1:8081";

}  // namespace orvessa::faults
