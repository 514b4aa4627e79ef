#include "adb_runtime/adb_path.hpp"

#include "support/bridge_busy.hpp"
#include "support/read_file.hpp"
#include "support/text.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <algorithm>

namespace orvessa::adb_runtime {
namespace {

constexpr std::string_view relative_path_key = "adbRelativePath";

// The adbRelativePath member of the manifest text, or the reader's description of the fault.
std::expected<std::string, std::string> manifest_relative_path(std::string_view text) {
    boost::system::error_code ec;
    // parse() accepts white space after the value and refuses anything else there.
    const boost::json::value manifest = boost::json::parse(text, ec);
    if (ec) return std::unexpected(ec.message());
    const auto* object = manifest.if_object();
    if (object == nullptr) return std::unexpected("the manifest is not a JSON object");
    const auto* member = object->if_contains(relative_path_key);
    if (member == nullptr) return std::unexpected("missing field `adbRelativePath`");
    const auto* path = member->if_string();
    if (path == nullptr) return std::unexpected("field `adbRelativePath` is not a string");
    // The copy is needed because the pointers above lead into the parsed manifest, which is
    // destroyed on return.
    return std::string(path->subview());
}

// The path's components without empty ones (a trailing separator) and without ".", so that a
// root written as "/x/" or "/x/." still prefixes "/x/platform-tools/adb".
std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> result;
    for (const auto& part : path) {
        if (!part.empty() && part != ".") result.push_back(part);
    }
    return result;
}

bool starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix) {
    const auto whole = components(path);
    const auto head = components(prefix);
    // The size test comes first because std::equal reads as many parts from whole as head has.
    // Comparing parts rather than text keeps "/x/platform-tools-old/adb" from matching
    // "/x/platform-tools".
    return head.size() <= whole.size() && std::equal(head.begin(), head.end(), whole.begin());
}

}  // namespace

std::expected<std::filesystem::path, std::string> resolve_adb_path(const AdbRuntime& runtime) {
    const auto text = support::read_file_bytes(runtime.manifest_path);
    // Out of descriptors the manifest cannot even be opened; that says nothing about the pin.
    if (!text && support::is_bridge_shortage(text.error().value())) {
        return std::unexpected(std::string(support::bridge_busy_message));
    }
    if (!text) return std::unexpected("Failed to read Platform-Tools manifest: " + text.error().message());
    if (!support::is_valid_utf8(*text)) {
        return std::unexpected("Failed to read Platform-Tools manifest: the file is not valid UTF-8 text");
    }
    const auto relative_text = manifest_relative_path(*text);
    if (!relative_text) {
        return std::unexpected("Invalid Platform-Tools manifest JSON: " + relative_text.error());
    }

    const std::filesystem::path relative(*relative_text);
    const bool climbs = std::any_of(relative.begin(), relative.end(),
                                    [](const auto& part) { return part == ".."; });
    if (relative.is_absolute() || climbs) {
        return std::unexpected("Pinned adb path must be relative to bridge/platform-tools");
    }
    auto joined = runtime.platform_tools_dir / relative;
    if (!starts_with(joined, runtime.platform_tools_dir)) {
        return std::unexpected("ADB path is outside the pinned Platform-Tools directory");
    }
    return joined;
}

}  // namespace orvessa::adb_runtime
