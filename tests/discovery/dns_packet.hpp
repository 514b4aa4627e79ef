#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace orvessa::testing {

// Writes DNS packets byte by byte for tests, crafted ones included: names as labels and
// compression pointers, record data with its length filled in afterwards.
class DnsPacket {
public:
    DnsPacket& header(std::uint16_t flags, std::uint16_t questions, std::uint16_t answers, std::uint16_t authorities,
                      std::uint16_t additionals) {
        return u16(0).u16(flags).u16(questions).u16(answers).u16(authorities).u16(additionals);
    }
    DnsPacket& u8(unsigned value) {
        bytes_.push_back(static_cast<unsigned char>(value));
        return *this;
    }
    DnsPacket& u16(unsigned value) { return u8(value >> 8).u8(value & 0xFF); }
    DnsPacket& u32(std::uint32_t value) { return u16(value >> 16).u16(value & 0xFFFF); }
    DnsPacket& raw(std::string_view text) {
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        return *this;
    }
    DnsPacket& label(std::string_view text) { return u8(text.size()).raw(text); }
    // Labels of a dotted name (no dots inside labels), ending with the root.
    DnsPacket& name(std::string_view dotted) {
        while (!dotted.empty()) {
            const auto dot = dotted.find('.');
            label(dotted.substr(0, dot));
            if (dot == std::string_view::npos) break;
            dotted.remove_prefix(dot + 1);
        }
        return u8(0);
    }
    DnsPacket& pointer(std::size_t offset) { return u16(0xC000 | offset); }
    // Type, class, TTL and a two-byte placeholder for the data length; `end_data` fills it in.
    DnsPacket& record_header(std::uint16_t type, std::uint16_t rclass, std::uint32_t ttl) {
        u16(type).u16(rclass).u32(ttl);
        data_at_ = bytes_.size();
        return u16(0);
    }
    DnsPacket& end_data() {
        const std::size_t size = bytes_.size() - data_at_ - 2;
        bytes_[data_at_] = static_cast<unsigned char>(size >> 8);
        bytes_[data_at_ + 1] = static_cast<unsigned char>(size & 0xFF);
        return *this;
    }

    std::size_t here() const { return bytes_.size(); }
    const std::vector<unsigned char>& bytes() const { return bytes_; }

private:
    std::vector<unsigned char> bytes_;
    std::size_t data_at_ = 0;
};

}  // namespace orvessa::testing
