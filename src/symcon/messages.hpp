/*
 * Holds the fixed texts that tell a user why an import failed, so that different checks can end
 * with the same wording.
 */
#pragma once

#include <string_view>

// The messages an IP-Symcon import ends with; the configurator shows them as they are.
namespace orvessa::symcon::messages {

inline constexpr std::string_view invalid_request = "Enter a local IP-Symcon address, port, email and password.";
inline constexpr std::string_view unreachable =
    "Could not reach IP-Symcon on your local network. Check the address and port.";
inline constexpr std::string_view not_private = "The IP-Symcon address must resolve to a private IPv4 address.";
inline constexpr std::string_view denied = "IP-Symcon denied access. Check the remote-access email and password.";
// Covers an id list over its limit, one profile too many and a catalog text that is too long.
inline constexpr std::string_view too_large = "This IP-Symcon system is too large to import.";
inline constexpr std::string_view too_slow = "IP-Symcon took too long to answer.";
inline constexpr std::string_view unreadable = "IP-Symcon returned a response Nuvrel Bridge could not read.";
// Also used when answers contradict each other: a repeated id, an unexpected object type, a loop
// among parents or a profile whose type differs.
inline constexpr std::string_view changed = "IP-Symcon changed while it was being read. Try again.";
inline constexpr std::string_view old_kernel = "IP-Symcon setup requires version 8 or later.";
inline constexpr std::string_view import_failed = "Could not read the IP-Symcon catalog.";

}  // namespace orvessa::symcon::messages
