/*
 * Compile-time constants from which the health answer and the session store are built.
 */
#pragma once

#include <cstdint>
#include <string_view>

namespace orvessa::server {

inline constexpr std::string_view bridge_version = "0.2.1";
inline constexpr std::uint16_t protocol_version = 1;
inline constexpr std::string_view platform_name = "macos";

}  // namespace orvessa::server
