/*
 * Pins the bytes of the connect message sent to an adb daemon and the rule by which the header of
 * its answer counts as coming from an adb device. Both rest on the same protocol detail: the magic
 * field is the command with all its bits inverted, in little-endian order.
 */
#include "discovery/adb_handshake.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace orvessa::discovery {
namespace {

TEST(AdbHandshake, ConnectMessageBytes) {
    // The length 7 and the checksum include the closing NUL; the checksum is the sum of the
    // payload bytes, 104+111+115+116+58+58+0 = 562.
    const std::vector<unsigned char> expected{
        'C',  'N',  'X',  'N',                     // command
        0x00, 0x00, 0x00, 0x01,                    // version 0x01000000
        0x00, 0x10, 0x00, 0x00,                    // 4096
        0x07, 0x00, 0x00, 0x00,                    // payload length
        0x32, 0x02, 0x00, 0x00,                    // checksum 562
        0xBC, 0xB1, 0xA7, 0xB1,                    // magic
        'h',  'o',  's',  't',  ':', ':', 0x00,    // payload
    };
    const auto& message = adb_connect_message();
    EXPECT_EQ(std::vector<unsigned char>(message.begin(), message.end()), expected);
}

// Builds an answer header with the command at offset 0 and the magic at offset 20, lowest byte
// first, whatever the byte order of the host.
std::array<unsigned char, adb_header_size> header(const char command[4], std::uint32_t magic) {
    std::array<unsigned char, adb_header_size> h{};
    for (int i = 0; i < 4; ++i) h[i] = static_cast<unsigned char>(command[i]);
    for (int i = 0; i < 4; ++i) h[20 + i] = static_cast<unsigned char>(magic >> (8 * i));
    h[4] = 0x7F;  // other fields are not read
    return h;
}

TEST(AdbHandshake, AnswerShowsDeviceOnlyForAuthOrCnxnWithMatchingMagic) {
    struct Case {
        const char* command;
        std::uint32_t magic;
        bool device;
    } cases[] = {
        {"AUTH", 0xB7ABAABE, true},  {"CNXN", 0xB1A7B1BC, true},  {"AUTH", 0xB1A7B1BC, false},
        {"CNXN", 0xB7ABAABE, false}, {"OKAY", ~0x59414B4Fu, false}, {"auth", ~0x68747561u, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shows_adb_device(header(c.command, c.magic)), c.device) << c.command << " " << std::hex << c.magic;
    }
}

}  // namespace
}  // namespace orvessa::discovery
