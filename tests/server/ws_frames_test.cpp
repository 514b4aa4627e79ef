// What the stream makes of a client's frames, fed whole and in every split, without a socket.
#include "server/ws_frames.hpp"

#include "fixtures/ws_client_frames.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvessa::server {
namespace {

using orvessa::testing::ws_client_frame;
using orvessa::testing::ws_close_payload;

// The first byte of a frame: 0x80 marks the final fragment and the low four bits are the opcode,
// so 0x81 is a complete text frame (opcode 1).
constexpr unsigned char text = 0x81, binary = 0x82, close = 0x88, ping = 0x89, pong = 0x8A;
// Without 0x80 more fragments follow: 0x01 opens a text message, 0x00 continues it, and 0x80 is a
// continuation (opcode 0) that ends it.
constexpr unsigned char first_fragment = 0x01, continuation = 0x00, last_continuation = 0x80;

// An empty pong differs from none: an empty ping still owes a reply, so its case expects `""`, not
// nullopt.
struct Owed {
    std::optional<std::string> pong;
    std::optional<std::uint16_t> close;
    bool operator==(const Owed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Owed& owed) {
    return out << "pong " << (owed.pong ? "\"" + *owed.pong + "\"" : "none") << ", close "
               << (owed.close ? std::to_string(*owed.close) : "none");
}

// Taking the pong clears it in the reader, so a second call on the same reader would report none.
Owed owed_after(WsFrameReader& reader) {
    const auto code = reader.close_code();
    return Owed{reader.take_pong(), code};
}

TEST(WsFrameReader, AnswersPingsAndClosesAndRefusesWhatBreaksTheProtocol) {
    // Exactly the largest message allowed. One more byte, in the same frame or in a later
    // fragment, turns the result into 1009.
    const std::string big(WsFrameReader::max_message_bytes, 'd');
    // In the expected values `{}` means nothing owed, so `{{}, 1002}` is a close without a pong.
    // The last case gives its size because the bytes contain zeros: 2 header bytes, 8 of length
    // starting with 0x80, and 4 of mask make 14.
    const struct {
        const char* name;
        std::string bytes;
        Owed owed;
    } cases[] = {
        {"ping", ws_client_frame(ping, "are you there"), {"are you there", {}}},
        {"empty ping", ws_client_frame(ping, ""), {"", {}}},
        {"pings unanswered: the latest", ws_client_frame(ping, "1") + ws_client_frame(ping, "2"), {"2", {}}},
        {"pong and data dropped",
         ws_client_frame(pong, "p") + ws_client_frame(text, "hello") + ws_client_frame(binary, std::string(300, 'b')),
         {}},
        {"ping between fragments",
         ws_client_frame(first_fragment, "he") + ws_client_frame(ping, "mid") + ws_client_frame(continuation, "l") +
             ws_client_frame(last_continuation, "lo") + ws_client_frame(text, "next"),
         {"mid", {}}},
        {"data at the bound", ws_client_frame(binary, big), {}},
        {"close without code", ws_client_frame(close, ""), {{}, 1000}},
        {"close 1001 echoed", ws_client_frame(close, ws_close_payload(1001, "page gone")), {{}, 1001}},
        {"close 4000 echoed", ws_client_frame(close, ws_close_payload(4000)), {{}, 4000}},
        {"close of one byte", ws_client_frame(close, "x"), {{}, 1002}},
        {"close 1005 may not be sent", ws_client_frame(close, ws_close_payload(1005)), {{}, 1002}},
        {"close 999", ws_client_frame(close, ws_close_payload(999)), {{}, 1002}},
        {"close 2000 unassigned", ws_client_frame(close, ws_close_payload(2000)), {{}, 1002}},
        {"ping before close", ws_client_frame(ping, "p") + ws_client_frame(close, ""), {"p", 1000}},
        {"nothing after close", ws_client_frame(close, "") + ws_client_frame(ping, "late") + "\xFF\xFF", {{}, 1000}},
        {"unmasked text", ws_client_frame(text, "hi", false), {{}, 1002}},
        {"unmasked ping", ws_client_frame(ping, "hi", false), {{}, 1002}},
        {"ping of 126 bytes", ws_client_frame(ping, std::string(126, 'p')), {{}, 1002}},
        {"fragmented ping", ws_client_frame(0x09, "p"), {{}, 1002}},
        {"reserved bit", ws_client_frame(0xC1, "hi"), {{}, 1002}},
        {"unknown opcode", ws_client_frame(0x83, "hi"), {{}, 1002}},
        {"continuation of nothing", ws_client_frame(last_continuation, "x"), {{}, 1002}},
        {"message inside a message", ws_client_frame(first_fragment, "a") + ws_client_frame(text, "b"), {{}, 1002}},
        {"data over the bound", ws_client_frame(binary, big + "d"), {{}, 1009}},
        {"fragments over the bound",
         ws_client_frame(first_fragment, big) + ws_client_frame(last_continuation, "d"), {{}, 1009}},
        {"length with the top bit", std::string("\x82\xFF\x80\0\0\0\0\0\0\0\1\2\3\4", 14), {{}, 1002}},
    };
    // How the bytes are divided must not change the outcome, so each case runs on fresh readers. A
    // client frame's header takes at most 14 bytes, so 40 cuts through the first one everywhere
    // without trying every place in the large messages.
    for (const auto& c : cases) {
        WsFrameReader whole;
        whole.consume(c.bytes);
        EXPECT_EQ(owed_after(whole), c.owed) << c.name;
        // The same bytes in two pieces, cut at every place within the first 40 bytes, and one
        // byte at a time.
        for (std::size_t cut = 1; cut < std::min<std::size_t>(c.bytes.size(), 40); ++cut) {
            WsFrameReader split;
            split.consume(std::string_view(c.bytes).substr(0, cut));
            split.consume(std::string_view(c.bytes).substr(cut));
            ASSERT_EQ(owed_after(split), c.owed) << c.name << ", cut at " << cut;
        }
        WsFrameReader bytewise;
        // The view covers only the loop's own byte, which is replaced in the next round, so
        // consume has to copy whatever it needs later.
        for (char byte : c.bytes) bytewise.consume(std::string_view(&byte, 1));
        EXPECT_EQ(owed_after(bytewise), c.owed) << c.name << ", byte by byte";
    }
}

TEST(WsFrameReader, OwesNothingWhileAFrameIsIncompleteAndAPongOnlyOnce) {
    WsFrameReader reader;
    const auto frame = ws_client_frame(ping, "abc");
    // The masked frame has 9 bytes: 2 of header, 4 of mask and 3 of payload. Holding back the last
    // leaves only the `c` missing.
    reader.consume(std::string_view(frame).substr(0, frame.size() - 1));
    EXPECT_FALSE(reader.owes_reply());
    reader.consume(std::string_view(frame).substr(frame.size() - 1));
    EXPECT_TRUE(reader.owes_reply());
    EXPECT_EQ(reader.take_pong(), "abc");
    EXPECT_FALSE(reader.owes_reply());
    EXPECT_EQ(reader.take_pong(), std::nullopt);
}

TEST(WsServerFrames, ControlFramesAreFinalAndUnmasked) {
    // The code follows the length in big-endian order: 1000 is 0x03E8 and 1009 is 0x03F1. A length
    // byte of 0x02 without the 0x80 bit means two bytes, unmasked.
    EXPECT_EQ(ws_close_frame(1000), std::string("\x88\x02\x03\xE8", 4));
    EXPECT_EQ(ws_close_frame(1009), std::string("\x88\x02\x03\xF1", 4));
    // The literal is split because `abc` are hex digits too and would otherwise be read as part of
    // the `\x03` escape.
    EXPECT_EQ(ws_frame(WsOpcode::pong, "abc"), "\x8A\x03" "abc");
    // The explicit size keeps the zero length byte, at which a plain literal would end.
    EXPECT_EQ(ws_frame(WsOpcode::pong, ""), std::string("\x8A\x00", 2));
}

}  // namespace
}  // namespace orvessa::server
