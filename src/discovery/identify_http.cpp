/*
 * Recognises a device from the body of its HTTP answer and gives a name to show for it.
 * `identify_http` picks one recogniser by source; each first looks for marks that tell the device
 * from an unrelated server answering the same request, and only then reads a name. Bodies are read
 * as XML, as JSON or, in one case, as plain text. A body that does not parse or lacks a mark gives
 * none, and no state is kept between calls.
 */
#include "discovery/identify_http.hpp"

#include "discovery/xml_reader.hpp"
#include "support/text.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <cstdint>
#include <initializer_list>

namespace orvessa::discovery {
namespace {

namespace json = boost::json;

// The order of `names` is the order of preference: a later element is read only when the earlier
// ones gave nothing.
std::optional<std::string> first_text(std::string_view body, std::initializer_list<std::string_view> names) {
    for (auto name : names) {
        if (auto text = xml_text(body, name)) return text;
    }
    return std::nullopt;
}

// Valid JSON that is not an object, such as `[]` or `"ok"`, gives none just as a syntax error
// does.
std::optional<json::object> json_object(std::string_view body) {
    json::error_code ec;
    auto value = json::parse(body, ec);
    if (ec || !value.is_object()) return std::nullopt;
    return std::move(value.as_object());
}

// The view points into `object`, so callers copy the text before their parsed object goes away.
std::optional<std::string_view> string_member(const json::object& object, std::string_view key) {
    const auto* value = object.if_contains(key);
    if (!value || !value->is_string()) return std::nullopt;
    return std::string_view(value->get_string());
}

bool is_integer(const json::value* value) { return value && (value->is_int64() || value->is_uint64()); }

bool integer_equals(const json::value* value, std::int64_t number) {
    if (!value) return false;
    if (const auto* i = value->if_int64()) return *i == number;
    // The sign is tested before the cast, since -1 would turn into 18446744073709551615 and match
    // that value.
    if (const auto* u = value->if_uint64()) return number >= 0 && *u == static_cast<std::uint64_t>(number);
    return false;
}

std::optional<std::string> roku(std::string_view body) {
    const auto root = xml_root(body);
    // The serial number serves only as proof of the device and is not returned.
    if (!root || root->name != "device-info" || !xml_text(body, "serial-number")) return std::nullopt;
    return first_text(body, {"friendly-device-name", "user-device-name", "model-name"});
}

std::optional<std::string> denon(std::string_view body) {
    const auto brand = first_text(body, {"BrandCode", "BrandName"});
    if (!brand) return std::nullopt;
    const auto lower = support::ascii_lower(*brand);
    if (lower != "0" && lower != "1" && lower != "denon" && lower != "marantz") return std::nullopt;
    return first_text(body, {"FriendlyName", "ModelName"});
}

std::optional<std::string> zidoo(std::string_view body) {
    const auto object = json_object(body);
    if (!object) return std::nullopt;
    const auto model = string_member(*object, "model");
    if (!model || support::trim(*model).empty()) return std::nullopt;
    const auto* status = object->if_contains("status");
    // Only an integer status can reject: 500 does, while 0, 200, a missing status or the string
    // "500" let the body through.
    if (is_integer(status) && !integer_equals(status, 0) && !integer_equals(status, 200)) return std::nullopt;
    const auto device_name = string_member(*object, "deviceName");
    if (device_name && !device_name->empty()) return std::string(*device_name);
    return std::string(support::trim(*model));
}

std::optional<std::string> yamaha(std::string_view body) {
    const auto object = json_object(body);
    if (!object) return std::nullopt;
    const auto device_id = string_member(*object, "device_id");
    const auto model_name = string_member(*object, "model_name");
    // The code must be the integer 0; a missing one or the string "0" fails. `device_id` is
    // required as a mark but not returned.
    if (!integer_equals(object->if_contains("response_code"), 0) || !device_id || device_id->empty() || !model_name || model_name->empty()) {
        return std::nullopt;
    }
    return std::string(*model_name);
}

std::optional<std::string> blue_os(std::string_view body) {
    const auto root = xml_root(body);
    if (!root || root->name != "SyncStatus" || !root->attribute("brand")) return std::nullopt;
    const auto name = root->attribute("name");
    if (!name || name->empty()) return std::nullopt;
    return std::string(*name);
}

std::optional<std::string> kaleidescape(std::string_view body) {
    const auto lower = support::ascii_lower(body);
    constexpr std::string_view open = "<title>";
    const auto start = lower.find(open);
    if (start == std::string::npos) return std::nullopt;
    std::string_view title = std::string_view(lower).substr(start + open.size());
    // The title ends at its closing tag or at another opening tag, whichever comes first. When
    // neither follows, both searches give `npos` and the rest of the body counts as the title.
    title = title.substr(0, std::min(title.find("</title>"), title.find(open)));
    if (!title.contains("kaleidescape")) return std::nullopt;
    // A fixed name, because the title at hand has been lower-cased.
    return "Kaleidescape";
}

}  // namespace

std::optional<std::string> identify_http(DiscoverySource source, std::string_view body) {
    switch (source) {
        case DiscoverySource::roku: return roku(body);
        case DiscoverySource::denon: return denon(body);
        case DiscoverySource::zidoo: return zidoo(body);
        case DiscoverySource::yamaha: return yamaha(body);
        case DiscoverySource::blue_os: return blue_os(body);
        case DiscoverySource::kaleidescape: return kaleidescape(body);
        default: return std::nullopt;
    }
}

}  // namespace orvessa::discovery
