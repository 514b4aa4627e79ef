/*
 * Builds DNS packets byte by byte, feeds them to parse_dns_message and compares the decoded
 * message with expected values, or expects an error in its place. Queries made by encode_dns_query
 * are read back by the same parser. The packet builder remembers where the latest record_header
 * left its length field, so record data has to be written between that call and end_data. Offsets
 * for compression pointers come from here() or are counted by hand from the end of the 12-byte
 * header.
 */
#include "discovery/dns_message.hpp"
#include "discovery/dns_packet.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace orvessa::discovery {
namespace {

using orvessa::testing::DnsPacket;

// Each string becomes one label as it stands, dots included, whereas dns_name_from_dotted splits
// its text at the dots.
DnsName labels(std::vector<std::string> parts) { return DnsName{std::move(parts)}; }

std::expected<DnsMessage, std::string> parse(const DnsPacket& packet) { return parse_dns_message(packet.bytes()); }

// A response as a responder writes it: PTR in the answers; SRV, TXT and A in the additional
// section, every name after the first compressed, the SRV target and the A owner pointing into
// record data, and an instance label holding dots.
DnsPacket typical_response() {
    DnsPacket p;
    p.header(0x8400, 0, 1, 0, 3);
    // Offset 12, right after the header. The two labels take 6 and 5 bytes, so `local` starts at
    // 23 and the instance label at 40. here() has to be read before the label is written, or the
    // pointer would land behind it.
    const auto type = p.here();
    p.label("_roku").label("_tcp");
    const auto local = p.here();
    p.label("local").u8(0);
    p.record_header(dns_type::ptr, 1, 4500);
    const auto instance = p.here();
    p.label("Mr. Smith's TV").pointer(type).end_data();
    p.pointer(instance).record_header(dns_type::srv, 0x8001, 120).u16(0).u16(0).u16(8060);
    // The target follows three 16-bit fields and starts at offset 75, so the owner of the A record
    // below points into the middle of this record's data.
    const auto host = p.here();
    p.label("den-tv").pointer(local).end_data();
    // The zero byte is an empty string between two others; the parsed strings are expected without
    // it.
    p.pointer(instance).record_header(dns_type::txt, 0x8001, 4500).label("fn=Den").u8(0).label("X=1").end_data();
    p.pointer(host).record_header(dns_type::a, 0x8001, 120).u8(192).u8(168).u8(77).u8(41).end_data();
    return p;
}

TEST(DnsMessage, ReadsCompressedResponseWithPointersInsideRecordData) {
    const auto message = parse(typical_response());
    ASSERT_TRUE(message) << message.error();
    EXPECT_TRUE(message->is_response());
    const DnsName instance = labels({"Mr. Smith's TV", "_roku", "_tcp", "local"});
    const DnsName host = labels({"den-tv", "local"});
    ASSERT_EQ(message->answers.size(), 1u);
    EXPECT_EQ(message->answers[0], (DnsRecord{labels({"_roku", "_tcp", "local"}), dns_type::ptr, 1, false, 4500,
                                              PtrData{instance}}));
    ASSERT_EQ(message->additionals.size(), 3u);
    EXPECT_EQ(message->additionals[0],
              (DnsRecord{instance, dns_type::srv, 1, true, 120, SrvData{0, 0, 8060, host}}));
    EXPECT_EQ(message->additionals[1],
              (DnsRecord{instance, dns_type::txt, 1, true, 4500, TxtData{{"fn=Den", "X=1"}}}));
    EXPECT_EQ(message->additionals[2], (DnsRecord{host, dns_type::a, 1, true, 120, support::Ipv4Address{192, 168, 77, 41}}));
    // The dots inside the first label look just like separators here, so the comparisons above use
    // the labels and not this text.
    EXPECT_EQ(instance.text(), "Mr. Smith's TV._roku._tcp.local.");
}

TEST(DnsMessage, NameKeysIgnoreLetterCaseButNotLabelBoundaries) {
    EXPECT_EQ(labels({"Den TV", "_roku", "_tcp", "local"}).key(), labels({"den tv", "_ROKU", "_tcp", "LOCAL"}).key());
    // Both names print as a.b.local., so a key made from the plain dotted text would wrongly
    // match.
    EXPECT_NE(labels({"a.b", "local"}).key(), labels({"a", "b", "local"}).key());
    EXPECT_EQ(dns_name_from_dotted("_http._tcp.local."), labels({"_http", "_tcp", "local"}));
    EXPECT_EQ(dns_name_from_dotted("_http._tcp.local"), labels({"_http", "_tcp", "local"}));
}

struct TxtCase {
    const char* what;
    std::function<void(DnsPacket&)> data;
    std::vector<std::string> strings;
};

TEST(DnsMessage, TextRecordsOfEveryEmptyForm) {
    const TxtCase cases[] = {
        {"no data at all", [](DnsPacket&) {}, {}},
        {"a single zero byte", [](DnsPacket& p) { p.u8(0); }, {}},
        {"empty strings between others", [](DnsPacket& p) { p.u8(0).label("a=").u8(0).label("b"); }, {"a=", "b"}},
    };
    for (const auto& c : cases) {
        DnsPacket p;
        p.header(0x8400, 0, 1, 0, 0).name("x.local").record_header(dns_type::txt, 1, 10);
        // Runs between record_header and end_data, so the stored length is just what the case
        // wrote: 0, 1 and 7 bytes for the three cases.
        c.data(p);
        p.end_data();
        const auto message = parse(p);
        ASSERT_TRUE(message) << c.what << ": " << message.error();
        EXPECT_EQ(std::get<TxtData>(message->answers.at(0).data).strings, c.strings) << c.what;
    }
}

TEST(DnsMessage, QuestionsCarryTheUnicastResponseBitApart) {
    DnsPacket p;
    // Class 0x8001 has to read as class 1 with the flag set, and the plain 1 of the next question
    // as class 1 with it clear.
    p.header(0, 2, 0, 0, 0).name("_http._tcp.local").u16(dns_type::ptr).u16(0x8001);
    p.name("host.local").u16(dns_type::a).u16(1);
    const auto message = parse(p);
    ASSERT_TRUE(message) << message.error();
    EXPECT_FALSE(message->is_response());
    EXPECT_EQ(message->questions, (std::vector<DnsQuestion>{{labels({"_http", "_tcp", "local"}), dns_type::ptr, 1, true},
                                                          {labels({"host", "local"}), dns_type::a, 1, false}}));
}

TEST(DnsMessage, UnknownTypesAreKeptWithoutTheirData) {
    DnsPacket p;
    p.header(0x8400, 0, 1, 0, 0).name("x.local").record_header(28, 0x8001, 120).raw(std::string(16, '\1')).end_data();
    const auto message = parse(p);
    ASSERT_TRUE(message) << message.error();
    EXPECT_EQ(message->answers.at(0).type, 28);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(message->answers.at(0).data));
}

struct HostileCase {
    const char* what;
    std::function<DnsPacket()> build;
};

DnsPacket one_answer() {
    DnsPacket p;
    p.header(0x8400, 0, 1, 0, 0);
    return p;
}

// A loop followed without limit would hang this test rather than fail it. Pointers to 12 lead to
// the first byte after the header, where the first name starts.
TEST(DnsMessage, RefusesHostilePackets) {
    const std::string label63(63, 'x');
    const HostileCase cases[] = {
        {"shorter than a header", [] { DnsPacket p; p.u16(0).u16(0x8400).u8(0); return p; }},
        {"question name pointing at itself", [] { DnsPacket p; p.header(0, 1, 0, 0, 0).pointer(12).u16(1).u16(1); return p; }},
        {"pointer back to the start of its own name",
         [] { DnsPacket p; p.header(0, 1, 0, 0, 0).label("a").pointer(12).u16(1).u16(1); return p; }},
        {"forward pointer",
         [] { DnsPacket p; p.header(0, 1, 0, 0, 0).pointer(14).pointer(12).u16(1).u16(1); return p; }},
        {"two names pointing into each other",
         [] {
             // The first name ends in a pointer to the second, which points back into the first.
             DnsPacket p;
             // The first record takes 18 bytes: label 2, pointer 2, record header 10, address 4.
             // It starts at 12, so the second name is at 30.
             p.header(0x8400, 0, 2, 0, 0).label("a").pointer(30).record_header(1, 1, 1).u32(0).end_data();
             p.label("b").pointer(12).record_header(1, 1, 1).u32(0).end_data();
             return p;
         }},
        {"pointer loop inside record data",
         [] {
             DnsPacket p = one_answer();
             p.name("x.local").record_header(dns_type::ptr, 1, 10);
             // The argument is evaluated before the pointer is written, so the pointer refers to
             // its own first byte, offset 31.
             p.pointer(p.here()).end_data();
             return p;
         }},
        {"pointer cut short", [] { DnsPacket p; p.header(0, 1, 0, 0, 0).u8(0xC0); return p; }},
        {"label running past the packet", [] { DnsPacket p; p.header(0, 1, 0, 0, 0).u8(20).raw("abc"); return p; }},
        {"reserved label type 01", [] { DnsPacket p; p.header(0, 1, 0, 0, 0).u8(0x41).raw("a").u8(0).u16(1).u16(1); return p; }},
        {"reserved label type 10", [] { DnsPacket p; p.header(0, 1, 0, 0, 0).u8(0x81).raw("a").u8(0).u16(1).u16(1); return p; }},
        {"name over 255 bytes in place",
         [&] {
             DnsPacket p;
             p.header(0, 1, 0, 0, 0);
             // Five labels of 64 bytes with their length bytes, plus the root, make 321 bytes,
             // though each label keeps to the limit of 63.
             for (int i = 0; i < 5; ++i) p.label(label63);
             p.u8(0).u16(1).u16(1);
             return p;
         }},
        {"name over 255 bytes through a pointer",
         [&] {
             DnsPacket p;
             p.header(0, 2, 0, 0, 0).label(label63).label(label63).label(label63).u8(0).u16(1).u16(1);
             // The first name takes 3 * 64 + 1 = 193 bytes and is valid by itself. This label
             // brings the expanded name to 257, though only 66 bytes are written here.
             p.label(label63).pointer(12).u16(1).u16(1);
             return p;
         }},
        {"counts far beyond the records present",
         [] {
             DnsPacket p;
             p.header(0x8400, 0, 0xFFFF, 0xFFFF, 0xFFFF).name("x.local").record_header(1, 1, 1).u32(0).end_data();
             return p;
         }},
        {"question cut short", [] { DnsPacket p; p.header(0, 1, 0, 0, 0).name("x.local").u16(1); return p; }},
        {"record header cut short",
         [] { DnsPacket p = one_answer(); p.name("x.local").u16(1).u16(1).u8(0); return p; }},
        {"record data longer than the packet",
         [] { DnsPacket p = one_answer(); p.name("x.local").u16(1).u16(1).u32(1).u16(200).u32(0); return p; }},
        {"address of three bytes",
         [] { DnsPacket p = one_answer(); p.name("x.local").record_header(1, 1, 1).u8(1).u8(2).u8(3).end_data(); return p; }},
        {"service record without a target",
         [] { DnsPacket p = one_answer(); p.name("x.local").record_header(33, 1, 1).u16(0).u16(0).u16(80).end_data(); return p; }},
        {"pointer target name running past its record data",
         [] {
             // Data length 3 while the name in it takes 5 bytes; the packet goes on after it.
             DnsPacket p = one_answer();
             // The length is written by hand, since end_data would store the true 5.
             p.name("x.local").u16(dns_type::ptr).u16(1).u32(1).u16(3).label("abc").u8(0).u32(0).u32(0);
             return p;
         }},
        {"text string running past its record data",
         [] {
             DnsPacket p;
             // Length 2 covers the string's length byte and the `a`, while the string claims 5
             // bytes. Those bytes are present in the packet, so a check against the packet's end
             // alone would miss the overrun.
             p.header(0x8400, 0, 2, 0, 0).name("x.local").u16(dns_type::txt).u16(1).u32(1).u16(2).u8(5).raw("abcde");
             p.name("y.local").record_header(1, 1, 1).u32(0).end_data();
             return p;
         }},
    };
    for (const auto& c : cases) {
        const auto message = parse(c.build());
        EXPECT_FALSE(message) << c.what;
    }
}

TEST(DnsMessage, AcceptsAJumboPacket) {
    DnsPacket p;
    // Everything before the strings takes 44 bytes. Each string then adds a length byte and 255
    // characters, the most one byte can state, until another would pass max_mdns_packet.
    p.header(0x8400, 0, 1, 0, 0).name("big._http._tcp.local").record_header(dns_type::txt, 1, 4500);
    while (p.here() + 256 <= max_mdns_packet) p.label("pad=" + std::string(251, 'p'));
    p.end_data();
    const auto message = parse(p);
    ASSERT_TRUE(message) << message.error();
    EXPECT_GT(std::get<TxtData>(message->answers.at(0).data).strings.size(), 30u);
}

// Random damage to a valid packet must be refused or read into sane names, never crash, read
// out of bounds (the sanitizer build checks) or loop.
TEST(DnsMessage, SurvivesRandomDamage) {
    // This copies the vector; a reference would dangle once the temporary packet is gone.
    const auto valid = typical_response().bytes();
    // The fixed seed repeats the same damage on each run, so the round number in a failure leads
    // back to its packet.
    std::mt19937 random(20240611);
    const auto sane = [](const DnsName& name) {
        // Starts at 1 for the root's zero byte; each label adds its length byte and text.
        std::size_t size = 1;
        for (const auto& label : name.labels) {
            if (label.empty() || label.size() > 63) return false;
            size += label.size() + 1;
        }
        return size <= 255;
    };
    for (int round = 0; round < 20000; ++round) {
        auto bytes = valid;
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i) {
            const std::size_t at = random() % bytes.size();
            switch (random() % 3) {
                case 0: bytes[at] = static_cast<unsigned char>(random()); break;
                // Setting the two top bits turns the byte into the start of a compression pointer,
                // with a random high part of the offset.
                case 1: bytes[at] = static_cast<unsigned char>(0xC0 | (random() & 0x3F)); break;
                default: bytes.resize(at); break;
            }
            // The cut above can leave nothing, and another pass would then take a remainder by
            // zero.
            if (bytes.empty()) break;
        }
        const auto message = parse_dns_message(bytes);
        if (!message) continue;
        for (const auto* section : {&message->answers, &message->authorities, &message->additionals}) {
            for (const auto& record : *section) {
                ASSERT_TRUE(sane(record.name)) << "round " << round;
                if (const auto* ptr = std::get_if<PtrData>(&record.data)) {
                    ASSERT_TRUE(sane(ptr->target)) << "round " << round;
                }
                if (const auto* srv = std::get_if<SrvData>(&record.data)) {
                    ASSERT_TRUE(sane(srv->target)) << "round " << round;
                }
            }
        }
    }
}

TEST(DnsMessage, EncodesQueriesThatReadBack) {
    const std::vector<DnsQuestion> questions{{labels({"_airplay", "_tcp", "local"}), dns_type::ptr, 1, false},
                                             {labels({"Mr. Smith's TV", "_airplay", "_tcp", "local"}), dns_type::srv, 1, false},
                                             {labels({"host", "local"}), dns_type::a, 1, true}};
    const auto packet = encode_dns_query(questions);
    ASSERT_TRUE(packet) << packet.error();
    const auto message = parse_dns_message(*packet);
    ASSERT_TRUE(message) << message.error();
    EXPECT_EQ(message->flags, 0);
    // Equality also covers the third question's unicast flag and the dots in the instance label,
    // so both have to survive encoding.
    EXPECT_EQ(message->questions, questions);
}

TEST(DnsMessage, RefusesToEncodeBadNames) {
    // An empty label would read as the root and end the name early, 64 characters are one over the
    // label limit, and four labels of 63 make 4 * 64 + 1 = 257 bytes, over 255 though each label
    // fits.
    const std::vector<DnsName> bad{labels({"", "local"}), labels({std::string(64, 'a'), "local"}),
                                   labels({std::string(63, 'a'), std::string(63, 'b'), std::string(63, 'c'),
                                           std::string(63, 'd')})};
    for (const auto& name : bad) {
        const DnsQuestion question{name, dns_type::ptr};
        EXPECT_FALSE(encode_dns_query({&question, 1})) << name.text();
    }
}

}  // namespace
}  // namespace orvessa::discovery
