// A stream of multicast DNS responses fed to the record cache as the querier feeds it, time
// passing between packets, then every instance of every browsed type resolved and turned into
// discovery results, or into the follow-up questions the querier would send.
//
// The input is a sequence of frames: the seconds passed (1 byte), the packet's length (2 bytes,
// big-endian, cut to what is left), the packet.
//
// Checks: the follow-up questions encode; results name an address of the request's range.
#include "discovery/dns_message.hpp"
#include "discovery/mdns_classification.hpp"
#include "discovery/mdns_record_cache.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <span>
#include <string>
#include <variant>

namespace {

using namespace orvessa::discovery;

void check_resolved(std::string_view type, const MdnsResolvedService& service) {
    const NormalizedDiscoveryRequest request{"ALL", "192.168.77", 1, 254};
    for (const auto& result : mdns_results(request, type, service)) {
        if (!result.ip.starts_with("192.168.77.") || result.source.empty()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const unsigned char> input(data, size);
    MdnsRecordCache cache;
    auto now = MdnsRecordCache::Clock::time_point{} + std::chrono::hours(1);
    // The browsed types: those of the table and every owner of a pointer record heard.
    std::map<std::string, DnsName> types;
    for (const auto& row : mdns_service_table) {
        types.emplace(std::string(row.service_type), dns_name_from_dotted(row.service_type));
    }

    while (input.size() >= 3) {
        now += std::chrono::seconds(input[0]);
        const std::size_t length = std::min<std::size_t>((input[1] << 8) | input[2], input.size() - 3);
        const auto packet = input.subspan(3, length);
        input = input.subspan(3 + length);
        const auto message = parse_dns_message(packet);
        if (!message) continue;
        for (const auto* section : {&message->answers, &message->authorities, &message->additionals}) {
            for (const auto& record : *section) {
                cache.insert(record, now);
                if (record.type == dns_type::ptr) types.emplace(record.name.text(), record.name);
            }
        }
        cache.expire(now);
    }

    for (const auto& [text, type] : types) {
        for (const auto& instance : cache.instances(type)) {
            const auto resolved = cache.resolve(instance);
            if (const auto* service = std::get_if<MdnsResolvedService>(&resolved)) {
                check_resolved(text, *service);
            } else if (const auto& questions = std::get<std::vector<DnsQuestion>>(resolved); !encode_dns_query(questions)) {
                std::abort();
            }
        }
    }
    return 0;
}
