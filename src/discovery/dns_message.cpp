/*
 * Reads DNS packets into structures and writes queries back to bytes. Parsing moves one shared
 * position through the packet, from the header counts to the questions and then the three record
 * sections, so each reader must leave it exactly past what it consumed. Bounds are checked before
 * bytes are read, and the first malformed item rejects the whole packet with a reason. Names are
 * kept as separate labels, because a label may itself contain a dot.
 */
#include "discovery/dns_message.hpp"

#include "support/text.hpp"

namespace orvessa::discovery {
namespace {

constexpr std::size_t header_size = 12;
constexpr std::size_t max_name_wire_size = 255;
constexpr std::size_t max_label_size = 63;
// The top bit of a class: cache flush in a record, unicast response wanted in a question.
constexpr std::uint16_t class_top_bit = 0x8000;

using Bytes = std::span<const unsigned char>;

// Reads two bytes, high byte first, without a bounds check: the caller must have made sure that at
// + 1 lies inside the message.
std::uint16_t u16_at(Bytes bytes, std::size_t at) {
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

std::uint32_t u32_at(Bytes bytes, std::size_t at) {
    return (std::uint32_t{u16_at(bytes, at)} << 16) | u16_at(bytes, at + 2);
}

// Reads the name that starts at `pos`. Its labels in place must end before `end` (the end of
// the record data for a name inside rdata); a compression pointer may lead anywhere earlier
// in the message. Every pointer must point before the start of the labels that led to it, so
// the walk moves strictly backwards and ends even on a crafted loop. On success `pos` is just
// past the name's bytes in place.
std::expected<DnsName, std::string> read_name(Bytes message, std::size_t& pos, std::size_t end) {
    DnsName name;
    std::size_t cursor = pos;
    // Start of the current stretch of labels, which is what a pointer is compared with, not the
    // position of the pointer itself.
    std::size_t segment_start = pos;
    std::size_t limit = end;
    // Starts at 1 to count the zero byte that ends the name.
    std::size_t wire_size = 1;
    bool jumped = false;
    for (;;) {
        if (cursor >= limit) return std::unexpected("name runs past its end");
        const unsigned char length = message[cursor];
        if (length == 0) {
            // After a jump `pos` was already set just past the first pointer, and the labels read
            // since then lie elsewhere in the message.
            if (!jumped) pos = cursor + 1;
            return name;
        }
        if ((length & 0xC0) == 0xC0) {
            if (cursor + 1 >= limit) return std::unexpected("compression pointer cut short");
            // The low 14 bits are an offset from the start of the message: C0 0C is 12, the first
            // byte after the header.
            const std::size_t target = ((length & 0x3F) << 8) | message[cursor + 1];
            // Comparing with the start of the stretch catches loops through its own labels. If
            // labels start at 20 and a pointer at 25 leads to 20, then 20 >= 20 is refused; a test
            // against 25 would let it repeat.
            if (target >= segment_start) return std::unexpected("compression pointer does not point backwards");
            if (!jumped) pos = cursor + 2;
            jumped = true;
            segment_start = target;
            cursor = target;
            // The record's end limits only the labels in place. Once a pointer has been followed,
            // the whole message is the bound.
            limit = message.size();
            continue;
        }
        // Top bits 01 and 10 are neither a length nor a pointer. What passes here is a length of
        // at most 63.
        if ((length & 0xC0) != 0) return std::unexpected("reserved label type");
        if (cursor + 1 + length > limit) return std::unexpected("label runs past its end");
        wire_size += length + 1u;
        if (wire_size > max_name_wire_size) return std::unexpected("name longer than 255 bytes");
        name.labels.emplace_back(reinterpret_cast<const char*>(message.data() + cursor + 1), length);
        cursor += 1u + length;
    }
}

std::expected<DnsQuestion, std::string> read_question(Bytes message, std::size_t& pos) {
    auto name = read_name(message, pos, message.size());
    if (!name) return std::unexpected(name.error());
    if (pos + 4 > message.size()) return std::unexpected("question cut short");
    DnsQuestion question{std::move(*name), u16_at(message, pos), u16_at(message, pos + 2), false};
    question.unicast_response = (question.qclass & class_top_bit) != 0;
    // With the flag taken out, the class can be compared directly: 0x8001 becomes class 1 with
    // unicast_response set.
    question.qclass &= ~class_top_bit;
    pos += 4;
    return question;
}

// The caller must have checked that begin to end lies inside the message. The whole message is
// passed as well, because names in the data may point back into it.
std::expected<DnsRecordData, std::string> read_data(Bytes message, std::uint16_t type, std::size_t begin,
                                                    std::size_t end) {
    const std::size_t size = end - begin;
    switch (type) {
        case dns_type::a: {
            if (size != 4) return std::unexpected("address record of the wrong size");
            return support::Ipv4Address{message[begin], message[begin + 1], message[begin + 2], message[begin + 3]};
        }
        case dns_type::ptr: {
            std::size_t pos = begin;
            auto target = read_name(message, pos, end);
            if (!target) return std::unexpected(target.error());
            return PtrData{std::move(*target)};
        }
        case dns_type::srv: {
            // Three 16-bit numbers take 6 bytes, and even the shortest name needs one more.
            if (size < 7) return std::unexpected("service record cut short");
            SrvData srv{u16_at(message, begin), u16_at(message, begin + 2), u16_at(message, begin + 4), {}};
            std::size_t pos = begin + 6;
            auto target = read_name(message, pos, end);
            if (!target) return std::unexpected(target.error());
            srv.target = std::move(*target);
            return srv;
        }
        case dns_type::txt: {
            TxtData txt;
            for (std::size_t pos = begin; pos < end;) {
                const std::size_t length = message[pos];
                if (pos + 1 + length > end) return std::unexpected("text string runs past its record");
                // Empty strings are skipped, so 03 61 3D 62 00 yields only "a=b", and a record
                // without data yields an empty list.
                if (length > 0) {
                    txt.strings.emplace_back(reinterpret_cast<const char*>(message.data() + pos + 1), length);
                }
                pos += 1 + length;
            }
            return txt;
        }
        default:
            // Records of other types are kept with no data, so an unfamiliar type does not make
            // the packet fail.
            return std::monostate{};
    }
}

std::expected<DnsRecord, std::string> read_record(Bytes message, std::size_t& pos) {
    auto name = read_name(message, pos, message.size());
    if (!name) return std::unexpected(name.error());
    // The fixed part after the name is 10 bytes: type 2, class 2, time to live 4 and data size 2.
    if (pos + 10 > message.size()) return std::unexpected("record cut short");
    DnsRecord record;
    record.name = std::move(*name);
    record.type = u16_at(message, pos);
    const std::uint16_t rclass = u16_at(message, pos + 2);
    record.cache_flush = (rclass & class_top_bit) != 0;
    record.rclass = rclass & ~class_top_bit;
    record.ttl = u32_at(message, pos + 4);
    const std::size_t data_size = u16_at(message, pos + 8);
    const std::size_t begin = pos + 10;
    if (begin + data_size > message.size()) return std::unexpected("record data runs past the end of the packet");
    auto data = read_data(message, record.type, begin, begin + data_size);
    if (!data) return std::unexpected(data.error());
    record.data = std::move(*data);
    // Moves on by the declared size, not by what read_data used, so the next record is found even
    // after a type whose data was not read.
    pos = begin + data_size;
    return record;
}

std::expected<void, std::string> read_records(Bytes message, std::size_t& pos, std::uint16_t count,
                                              std::vector<DnsRecord>& into) {
    // The count comes from the packet and is not used to reserve memory. The list grows only by
    // records that were actually read, and a count that is too high ends in an error at the end of
    // the packet.
    for (std::uint16_t i = 0; i < count; ++i) {
        auto record = read_record(message, pos);
        if (!record) return std::unexpected(record.error());
        into.push_back(std::move(*record));
    }
    return {};
}

void put_u16(std::vector<unsigned char>& out, std::uint16_t value) {
    out.push_back(static_cast<unsigned char>(value >> 8));
    out.push_back(static_cast<unsigned char>(value & 0xFF));
}

}  // namespace

// Each label is followed by a dot, including the last, so the root name gives an empty string. A
// dot inside a label looks the same as a separator here.
std::string DnsName::text() const {
    std::string text;
    for (const auto& label : labels) {
        text += label;
        text += '.';
    }
    return text;
}

std::string DnsName::key() const {
    std::string key;
    for (const auto& label : labels) {
        // The length byte keeps label borders distinct, so the single label "a.b" and the two
        // labels "a" and "b" get different keys. Lower-casing makes names that differ only in
        // ASCII case equal.
        key += static_cast<char>(label.size());
        key += support::ascii_lower(label);
    }
    return key;
}

DnsName dns_name_from_dotted(std::string_view dotted) {
    DnsName name;
    while (!dotted.empty()) {
        const auto dot = dotted.find('.');
        name.labels.emplace_back(dotted.substr(0, dot));
        if (dot == std::string_view::npos) break;
        // After "local." nothing remains and the loop ends, so a trailing dot adds no label.
        // "a..b" does give an empty label, which encode_dns_query refuses.
        dotted.remove_prefix(dot + 1);
    }
    return name;
}

std::expected<DnsMessage, std::string> parse_dns_message(std::span<const unsigned char> packet) {
    if (packet.size() < header_size) return std::unexpected("packet shorter than a DNS header");
    DnsMessage message;
    message.id = u16_at(packet, 0);
    message.flags = u16_at(packet, 2);
    const std::uint16_t questions = u16_at(packet, 4);
    std::size_t pos = header_size;
    for (std::uint16_t i = 0; i < questions; ++i) {
        auto question = read_question(packet, pos);
        if (!question) return std::unexpected(question.error());
        message.questions.push_back(std::move(*question));
    }
    // The sections follow one another in the packet with no marks between them, so they must be
    // read in this order with the same `pos`. Bytes after the last record are ignored.
    for (auto [count, into] : {std::pair{u16_at(packet, 6), &message.answers},
                               std::pair{u16_at(packet, 8), &message.authorities},
                               std::pair{u16_at(packet, 10), &message.additionals}}) {
        if (auto read = read_records(packet, pos, count, *into); !read) return std::unexpected(read.error());
    }
    return message;
}

std::expected<std::vector<unsigned char>, std::string> encode_dns_query(std::span<const DnsQuestion> questions) {
    if (questions.size() > 0xFFFF) return std::unexpected("too many questions for one message");
    // Id, flags and the three record counts stay zero; only the question count is filled in.
    std::vector<unsigned char> out(header_size, 0);
    out[4] = static_cast<unsigned char>(questions.size() >> 8);
    out[5] = static_cast<unsigned char>(questions.size() & 0xFF);
    for (const auto& question : questions) {
        std::size_t wire_size = 1;
        for (const auto& label : question.name.labels) {
            // An empty label would be read as the end of the name, and a length above 63 would set
            // the top bits that mark pointers and reserved types.
            if (label.empty() || label.size() > max_label_size) return std::unexpected("label of a bad length");
            wire_size += label.size() + 1;
            out.push_back(static_cast<unsigned char>(label.size()));
            out.insert(out.end(), label.begin(), label.end());
        }
        if (wire_size > max_name_wire_size) return std::unexpected("name longer than 255 bytes");
        out.push_back(0);
        put_u16(out, question.type);
        // Puts back the top bit that read_question takes out, so class 1 with unicast_response set
        // is written as 0x8001.
        put_u16(out, static_cast<std::uint16_t>(question.qclass | (question.unicast_response ? class_top_bit : 0)));
    }
    return out;
}

}  // namespace orvessa::discovery
