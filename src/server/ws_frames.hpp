#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvessa::server {

enum class WsOpcode : std::uint8_t {
    continuation = 0x0,
    text = 0x1,
    binary = 0x2,
    close = 0x8,
    ping = 0x9,
    pong = 0xA,
};

// Close codes the stream answers with.
constexpr std::uint16_t ws_close_normal = 1000;
constexpr std::uint16_t ws_close_protocol_error = 1002;
constexpr std::uint16_t ws_close_too_big = 1009;

// One final, unmasked frame, as a server sends it: the payload length in the shortest of the
// three length forms.
std::string ws_frame(WsOpcode opcode, std::string_view payload);

// One final, unmasked text frame holding `payload`.
std::string ws_text_frame(std::string_view payload);

// A close frame carrying `code` and no reason.
std::string ws_close_frame(std::uint16_t code);

// Reads the frames a client sends, from bytes as they arrive in any pieces, and says what the
// stream owes the client: a pong for the latest ping, or the close frame that ends the stream.
// Data frames and pongs are checked and dropped, their payloads never held. Once a close is
// owed, further bytes are ignored.
class WsFrameReader {
public:
    // The largest data message a client may send, over all its fragments.
    static constexpr std::uint64_t max_message_bytes = 64 * 1024;

    void consume(std::string_view bytes);

    // The payload of the latest ping not yet answered; taking it clears it. An unanswered ping
    // followed by another is answered once, for the later one.
    std::optional<std::string> take_pong();

    // The code of the close frame the stream owes: the client's own code when it closed with
    // one it may send, 1000 when it closed without one, 1002 or 1009 when it broke the protocol.
    std::optional<std::uint16_t> close_code() const { return close_code_; }

    bool owes_reply() const { return pong_.has_value() || close_code_.has_value(); }

private:
    void take_header_byte(char byte);
    void start_payload();
    void finish_frame();
    void fail(std::uint16_t code) { close_code_ = code; }

    std::array<unsigned char, 14> header_{};
    std::size_t header_size_ = 0;      // bytes of the current header read so far
    std::size_t header_needed_ = 2;    // its full size, known after its first two bytes
    bool in_payload_ = false;
    unsigned opcode_ = 0;              // of the frame whose payload is being read
    bool fin_ = false;
    std::array<unsigned char, 4> mask_{};
    std::uint64_t payload_left_ = 0;   // payload bytes of the current frame not yet read
    std::uint64_t payload_read_ = 0;   // payload bytes of the current frame read so far
    std::string control_payload_;      // the unmasked payload of the current control frame
    bool in_message_ = false;          // a fragmented data message has begun and not ended
    std::uint64_t message_bytes_ = 0;  // data bytes of the current message so far
    std::optional<std::string> pong_;
    std::optional<std::uint16_t> close_code_;
};

}  // namespace orvessa::server
