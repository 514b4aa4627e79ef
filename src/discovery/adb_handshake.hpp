#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace orvessa::discovery {

inline constexpr std::size_t adb_header_size = 24;

// The opening message of the adb protocol: a CNXN header (version 0x01000000, largest payload
// 4096) and the payload "host::\0", 31 bytes in all.
const std::array<unsigned char, 31>& adb_connect_message();

// True when a 24-byte answer header shows an adb device: an AUTH or a CNXN command with its
// matching magic. The other fields are not read.
bool shows_adb_device(std::span<const unsigned char, adb_header_size> header);

}  // namespace orvessa::discovery
