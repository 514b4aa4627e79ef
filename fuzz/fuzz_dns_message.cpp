// A multicast DNS packet as the querier receives it: the message decoder, names and record
// data with compression pointers.
//
// Checks: the questions of a decoded packet encode again, and decode to the same questions.
#include "discovery/dns_message.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvessa::discovery;
    if (size > max_mdns_packet) return 0;
    const auto message = parse_dns_message({data, size});
    if (!message) return 0;
    for (const auto* section : {&message->answers, &message->authorities, &message->additionals}) {
        for (const auto& record : *section) {
            if (record.name.key().size() > 255) std::abort();
        }
    }
    const auto query = encode_dns_query(message->questions);
    if (!query) std::abort();
    const auto again = parse_dns_message(*query);
    if (!again || again->questions != message->questions) std::abort();
    return 0;
}
