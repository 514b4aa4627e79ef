/*
 * Builds the first message of an adb connection and recognises an adb device by the header it
 * answers with. Numbers travel least significant byte first, which the two helpers handle whatever
 * the host's byte order.
 */
#include "discovery/adb_handshake.hpp"

#include <cstdint>
#include <string_view>

namespace orvessa::discovery {
namespace {

// Written low byte first, this becomes 43 4E 58 4E, the letters C, N, X, N in order.
constexpr std::uint32_t command_cnxn = 0x4E584E43;  // "CNXN"
constexpr std::uint32_t command_auth = 0x48545541;  // "AUTH"
// The explicit length keeps the final NUL, which belongs to the payload.
constexpr std::string_view payload{"host::\0", 7};

constexpr std::uint32_t read_le32(std::span<const unsigned char, adb_header_size> bytes, std::size_t offset) {
    // Each byte is widened before the shift; promoted to a signed int, a byte of 0x80 or more
    // would reach the sign bit when shifted by 24.
    return std::uint32_t{bytes[offset]} | std::uint32_t{bytes[offset + 1]} << 8 |
           std::uint32_t{bytes[offset + 2]} << 16 | std::uint32_t{bytes[offset + 3]} << 24;
}

constexpr void write_le32(std::array<unsigned char, 31>& bytes, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

constexpr std::array<unsigned char, 31> build_connect_message() {
    std::array<unsigned char, 31> bytes{};
    std::uint32_t checksum = 0;
    // The checksum is the plain sum of the payload bytes: 446 for "host", 116 for the two colons
    // and 0 for the NUL make 562.
    for (char c : payload) checksum += static_cast<unsigned char>(c);
    write_le32(bytes, 0, command_cnxn);
    write_le32(bytes, 4, 0x01000000);
    write_le32(bytes, 8, 4096);
    write_le32(bytes, 12, static_cast<std::uint32_t>(payload.size()));
    write_le32(bytes, 16, checksum);
    write_le32(bytes, 20, ~command_cnxn);
    for (std::size_t i = 0; i < payload.size(); ++i) bytes[adb_header_size + i] = static_cast<unsigned char>(payload[i]);
    return bytes;
}

constexpr auto connect_message = build_connect_message();

}  // namespace

const std::array<unsigned char, 31>& adb_connect_message() { return connect_message; }

bool shows_adb_device(std::span<const unsigned char, adb_header_size> header) {
    const auto command = read_le32(header, 0);
    const auto magic = read_le32(header, 20);
    // The magic must be the bitwise complement of the command: for AUTH, 0x48545541 needs
    // 0xB7ABAABE.
    return (command == command_auth || command == command_cnxn) && magic == ~command;
}

}  // namespace orvessa::discovery
