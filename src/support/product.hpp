#pragma once

#include "support/constant_text.hpp"

#include <array>
#include <string_view>

namespace orvessa::support {

// The facts of the Orvessa product that several modules build on, each written here only.

// The Quillora launcher app of the VQ72: the one package whose installed update the bridge
// removes, and the app whose state and restart the startup diagnostics cover.
inline constexpr std::string_view launcher_package = "com.orvessa.remote";

// The one address the bridge listens on: loopback, a fixed port.
inline constexpr std::string_view listen_host = "127.0.0.1";
inline constexpr unsigned short listen_port = 38950;

inline constexpr std::array<std::string_view, 3> listen_authority_pieces{listen_host, ":", decimal_text<listen_port>};

// "127.0.0.1:38950": the listen address as text, as the banner shows it and as the Host header
// of every request must name it.
inline constexpr std::string_view listen_authority = joined_text<listen_authority_pieces>;

}  // namespace orvessa::support
