/*
 * Holds the sentences that describe a failed import as compile-time string views over literals, so
 * they can be returned from any depth without a lifetime to manage. None contains a placeholder: a
 * failure is reported by choosing a constant, and no limit or received value is ever inserted. The
 * value readers, for instance, report invalid_catalog or invalid_description.
 */
#pragma once

#include <string_view>

// The messages an OpenCCU import ends with; the configurator shows them as they are.
namespace orvessa::openccu::messages {

// The constants are inline, so every source file that includes this header shares one definition
// instead of getting its own copy.
inline constexpr std::string_view invalid_selection = "Invalid OpenCCU selection.";
inline constexpr std::string_view invalid_login = "Enter a local CCU address, port and username.";
inline constexpr std::string_view unresolved = "The CCU address could not be resolved.";
inline constexpr std::string_view not_private = "The central address must resolve to a private IPv4 address.";
inline constexpr std::string_view unreachable = "Could not reach the central on your local network.";
inline constexpr std::string_view redirected =
    "The central redirected the request. Enter its HTTP WebUI address and port.";
inline constexpr std::string_view rejected = "The central rejected the connection.";
inline constexpr std::string_view oversized_answer = "The central returned an oversized response.";
inline constexpr std::string_view unfinished = "The central did not finish responding.";
inline constexpr std::string_view invalid_answer = "Invalid CCU response.";
inline constexpr std::string_view denied = "The central denied access. Check the username and password.";
inline constexpr std::string_view failed_read = "The central could not read the requested inventory.";
inline constexpr std::string_view missing_result = "Missing CCU response.";
// rows() reports this both for a value that is not an array and for an array above its caller's
// limit, which is why the text names both causes.
inline constexpr std::string_view invalid_catalog = "The central returned an invalid or oversized catalog.";
inline constexpr std::string_view missing_methods =
    "This central does not expose the required OpenCCU inventory methods.";
inline constexpr std::string_view invalid_session = "The central did not return a valid login session.";
inline constexpr std::string_view too_slow = "The central took too long to return its inventory.";
inline constexpr std::string_view too_many_interfaces = "The central returned too many interfaces.";
inline constexpr std::string_view too_many_devices = "The central returned too many devices.";
inline constexpr std::string_view invalid_channel_address = "Invalid CCU channel address.";
// The comment on description() in value_rules.hpp quotes this text, as the one on rows() quotes
// invalid_catalog, so a rewording must be made there too.
inline constexpr std::string_view invalid_description = "Invalid CCU description.";
inline constexpr std::string_view selection_too_large = "The selection is too large. Select fewer devices.";
inline constexpr std::string_view catalog_changed =
    "The catalog changed on the central. Discover devices again before saving.";
inline constexpr std::string_view import_failed = "Could not read the OpenCCU catalog.";

}  // namespace orvessa::openccu::messages
