/*
 * Turns one line of the adb device list into a device record, or into nothing when it is not the
 * wanted remote over USB. The line is cut into views at white space: the first token is the
 * serial, the second the state, and the rest are fields. The fields first decide whether the line
 * is accepted and then supply the model and name. The views point into the caller's line, and the
 * finished record owns copies.
 */
#include "device_monitor/adb_device_line.hpp"

#include "device_monitor/device_identity.hpp"
#include "support/text.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace orvessa::device_monitor {
namespace {

using contracts::BridgeDeviceState;

// Length of the UTF-8 sequence that begins with `lead` (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
    // Continuation bytes (0x80 to 0xBF), 0xC0, 0xC1 and bytes from 0xF5 up cannot begin a sequence
    // and count as one byte, so the scan moves forward on any input.
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2) return 2;
    return 1;
}

// Splits at runs of white space, by the same white-space rule as support::trim.
std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> tokens;
    // npos means that the scan is between tokens.
    std::size_t token_start = std::string_view::npos;
    for (std::size_t at = 0; at < text.size();) {
        // Clamped so that a sequence cut short at the end of the text does not carry `at` past it.
        const std::size_t length =
            std::min(sequence_length(static_cast<unsigned char>(text[at])), text.size() - at);
        // A character is white space when trimming leaves nothing of it, which is why whole
        // sequences are tested and not single bytes.
        const bool space = support::trim(text.substr(at, length)).empty();
        if (space && token_start != std::string_view::npos) {
            tokens.push_back(text.substr(token_start, at - token_start));
            token_start = std::string_view::npos;
        } else if (!space && token_start == std::string_view::npos) {
            token_start = at;
        }
        at += length;
    }
    // The last token has no white space after it to close it.
    if (token_start != std::string_view::npos) tokens.push_back(text.substr(token_start));
    return tokens;
}

// An empty but present value stays an empty string and does not become absent.
std::optional<std::string> owned(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    return std::string(*value);
}

}  // namespace

std::optional<std::string_view> adb_field_value(std::string_view token) {
    static constexpr std::array<std::string_view, 8> identifying_keys = {
        "vid", "pid", "model", "device", "vendor", "product", "vendor_id", "product_id"};
    const auto colon = token.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    if (std::ranges::find(identifying_keys, token.substr(0, colon)) == identifying_keys.end()) {
        return std::nullopt;
    }
    // Later colons belong to the value: "product:a:b" gives "a:b", and "model:" gives an empty
    // text.
    return token.substr(colon + 1);
}

std::optional<std::string_view> metadata_value(std::span<const std::string_view> field_tokens,
                                               std::string_view key) {
    for (const auto token : field_tokens) {
        // The size test comes first because it keeps the index in range. For the key "model", a
        // bare "model" is too short and "model_x:1" has no colon at the right place.
        if (token.size() > key.size() && token.starts_with(key) && token[key.size()] == ':') {
            return token.substr(key.size() + 1);
        }
    }
    return std::nullopt;
}

std::optional<contracts::BridgeDevice> parse_adb_device_line(std::string_view line,
                                                             std::string_view seen_at) {
    const auto tokens = split_white_space(line);
    if (tokens.empty()) return std::nullopt;
    const std::string_view serial = tokens[0];
    const std::string_view adb_state = tokens.size() > 1 ? tokens[1] : std::string_view{};
    // The offset is clamped because subspan must not start past the end: a line with only a serial
    // gives offset 1 and no fields.
    const auto fields = std::span(tokens).subspan(std::min<std::size_t>(tokens.size(), 2));

    const bool over_usb = std::ranges::any_of(fields, [](std::string_view t) { return t.starts_with("usb:"); });
    const bool names_remote = std::ranges::any_of(fields, [](std::string_view t) {
        const auto value = adb_field_value(t);
        return value && names_vq72_remote(*value);
    });
    // The two conditions may be met by different tokens. "R1 device usb:1-2 model:VQ72" passes
    // with "usb:1-2" and "VQ72", and becomes serial R1 in state ready.
    if (!over_usb || !names_remote) return std::nullopt;

    contracts::BridgeDevice device;
    device.id = usb_device_id(serial);
    device.connection_type = "usb";
    device.serial = std::string(serial);
    device.model = owned(metadata_value(fields, "model"));
    device.device_name = owned(metadata_value(fields, "device"));
    if (adb_state == "device") {
        device.state = BridgeDeviceState::ready;
        device.authorization_state = "authorized";
    } else if (adb_state == "unauthorized") {
        device.state = BridgeDeviceState::unauthorized;
        device.authorization_state = "unauthorized";
    } else {
        // Every other state word, such as "recovery", is listed as offline rather than dropped.
        device.state = BridgeDeviceState::offline;
        device.authorization_state = "unknown";
    }
    device.last_seen_at = std::string(seen_at);
    return device;
}

}  // namespace orvessa::device_monitor
