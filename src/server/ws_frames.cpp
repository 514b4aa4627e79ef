/*
 * Builds outgoing WebSocket frames and reads incoming ones piece by piece. The reader alternates
 * between two states: it collects header bytes until the header is complete, then counts down the
 * payload. Data payloads are measured and skipped, while control payloads are unmasked and kept,
 * to yield a pong or a close code. Once a close code is set, no further input is read.
 */
#include "server/ws_frames.hpp"

#include <algorithm>
#include <utility>

namespace orvessa::server {
namespace {

constexpr unsigned char fin_bit = 0x80;
constexpr unsigned char reserved_bits = 0x70;
constexpr unsigned char opcode_bits = 0x0F;
constexpr unsigned char mask_bit = 0x80;
constexpr unsigned char length_bits = 0x7F;
constexpr std::size_t max_control_payload = 125;

// The top bit of the four-bit opcode marks control frames: close is 8, ping 9, pong 10.
bool is_control(unsigned opcode) { return (opcode & 0x8) != 0; }

bool is_known(unsigned opcode) {
    switch (static_cast<WsOpcode>(opcode)) {
        case WsOpcode::continuation:
        case WsOpcode::text:
        case WsOpcode::binary:
        case WsOpcode::close:
        case WsOpcode::ping:
        case WsOpcode::pong:
            return true;
    }
    return false;
}

// Codes an endpoint may put into a close frame: the defined ones except those reserved for
// reports that never travel (1004 to 1006, 1015), and the ranges for libraries and applications.
bool may_be_sent(std::uint16_t code) {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

}  // namespace

// Writes one complete, unmasked frame, as a server must send it. A payload of up to 125 bytes has
// its length in the second byte; longer ones put 126 or 127 there, followed by a big-endian length
// of 2 or 8 bytes. For 300 bytes the header ends in 126, 1, 44.
std::string ws_frame(WsOpcode opcode, std::string_view payload) {
    std::string frame;
    // Ten bytes cover the longest header: two fixed bytes and eight of length.
    frame.reserve(payload.size() + 10);
    frame.push_back(static_cast<char>(fin_bit | static_cast<unsigned char>(opcode)));
    const std::uint64_t n = payload.size();
    if (n <= 125) {
        frame.push_back(static_cast<char>(n));
    } else if (n <= 0xFFFF) {
        frame.push_back(static_cast<char>(126));
        frame.push_back(static_cast<char>(n >> 8));
        frame.push_back(static_cast<char>(n & 0xFF));
    } else {
        frame.push_back(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((n >> shift) & 0xFF));
    }
    frame.append(payload);
    return frame;
}

std::string ws_text_frame(std::string_view payload) { return ws_frame(WsOpcode::text, payload); }

std::string ws_close_frame(std::uint16_t code) {
    // High byte first: 1000 becomes 0x03 0xE8.
    const char payload[] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    return ws_frame(WsOpcode::close, std::string_view(payload, sizeof payload));
}

// Accepts input cut at any point, even inside a header or a mask, because all progress is kept in
// members between calls. Bytes after a closing frame are dropped.
void WsFrameReader::consume(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size() && !close_code_) {
        if (!in_payload_) {
            take_header_byte(bytes[at++]);
            continue;
        }
        // The minimum is taken in 64 bits, so a large payload length is not truncated before it is
        // compared.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(payload_left_, bytes.size() - at));
        if (is_control(opcode_)) {
            for (std::size_t i = 0; i < n; ++i) {
                // The mask position counts from the start of the payload, not of this chunk: with
                // 3 bytes already read, the next one uses mask byte 3 and the one after it byte 0.
                control_payload_.push_back(static_cast<char>(static_cast<unsigned char>(bytes[at + i]) ^
                                                             mask_[(payload_read_ + i) % mask_.size()]));
            }
        }
        at += n;
        payload_left_ -= n;
        payload_read_ += n;
        if (payload_left_ == 0) finish_frame();
    }
}

// Hands over the payload of the latest ping once; a second call without a new ping yields nothing.
std::optional<std::string> WsFrameReader::take_pong() { return std::exchange(pong_, std::nullopt); }

void WsFrameReader::take_header_byte(char byte) {
    header_[header_size_++] = static_cast<unsigned char>(byte);
    if (header_size_ == 2) {
        // Everything but the extended length and the mask can be judged from the first two bytes.
        const unsigned opcode = header_[0] & opcode_bits;
        const bool fin = (header_[0] & fin_bit) != 0;
        const unsigned length = header_[1] & length_bits;
        // Frames from a client must be masked, so a clear mask bit is an error like an unknown
        // opcode.
        if ((header_[0] & reserved_bits) != 0 || !is_known(opcode) || (header_[1] & mask_bit) == 0) {
            return fail(ws_close_protocol_error);
        }
        if (is_control(opcode) && (!fin || length > max_control_payload)) return fail(ws_close_protocol_error);
        // Between the first fragment and the final one only continuations and control frames may
        // arrive.
        if (opcode == static_cast<unsigned>(WsOpcode::continuation) ? !in_message_ : (!is_control(opcode) && in_message_)) {
            return fail(ws_close_protocol_error);  // a continuation of nothing, or a message inside another
        }
        // A length field of 126 needs 2 + 2 + 4 = 8 header bytes, one of 5 needs 2 + 0 + 4 = 6.
        // The total always exceeds 2, so the test below does not fire on the same byte.
        header_needed_ = 2 + (length == 126 ? 2 : length == 127 ? 8 : 0) + mask_.size();
    }
    if (header_size_ == header_needed_) start_payload();
}

void WsFrameReader::start_payload() {
    opcode_ = header_[0] & opcode_bits;
    fin_ = (header_[0] & fin_bit) != 0;
    const unsigned length = header_[1] & length_bits;
    std::uint64_t size = length;
    std::size_t at = 2;
    if (length >= 126) {
        const std::size_t bytes = length == 126 ? 2 : 8;
        size = 0;
        // Big-endian: the bytes 0x01 0x2C give 1 * 256 + 44 = 300.
        for (std::size_t i = 0; i < bytes; ++i) size = (size << 8) | header_[at + i];
        at += bytes;
        // The protocol requires the top bit of a 64-bit length to be zero.
        if (size >> 63 != 0) return fail(ws_close_protocol_error);
    }
    std::copy_n(header_.begin() + static_cast<std::ptrdiff_t>(at), mask_.size(), mask_.begin());
    header_size_ = 0;
    header_needed_ = 2;
    if (!is_control(opcode_)) {
        // Written as a subtraction because `message_bytes_ + size` could overflow; the sum
        // accepted so far never exceeds the limit, so the difference cannot wrap. The limit covers
        // all fragments of a message together.
        if (size > max_message_bytes - message_bytes_) return fail(ws_close_too_big);
        message_bytes_ += size;
    }
    control_payload_.clear();
    payload_left_ = size;
    payload_read_ = 0;
    in_payload_ = true;
    // An empty frame ends here; otherwise it would stay open until more input arrived.
    if (payload_left_ == 0) finish_frame();
}

void WsFrameReader::finish_frame() {
    in_payload_ = false;
    switch (static_cast<WsOpcode>(opcode_)) {
        case WsOpcode::ping:
            // A ping that arrives before the last pong was taken replaces its payload.
            pong_ = std::move(control_payload_);
            break;
        case WsOpcode::pong:
            break;
        case WsOpcode::close:
            if (control_payload_.empty()) {
                close_code_ = ws_close_normal;
            } else if (control_payload_.size() == 1) {
                // A close payload is either empty or starts with a two-byte code, so a single byte
                // is malformed.
                close_code_ = ws_close_protocol_error;
            } else {
                const auto code = static_cast<std::uint16_t>(static_cast<unsigned char>(control_payload_[0]) << 8 |
                                                             static_cast<unsigned char>(control_payload_[1]));
                close_code_ = may_be_sent(code) ? code : ws_close_protocol_error;
            }
            break;
        case WsOpcode::continuation:
        case WsOpcode::text:
        case WsOpcode::binary:
            // Control frames do not reach this case, so a ping between two fragments leaves the
            // open message and its byte count as they were.
            in_message_ = !fin_;
            if (fin_) message_bytes_ = 0;
            break;
    }
}

}  // namespace orvessa::server
