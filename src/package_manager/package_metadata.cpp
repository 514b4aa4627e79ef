#include "package_manager/package_metadata.hpp"

#include "adb_runtime/adb_invocations.hpp"
#include "package_manager/device_output.hpp"
#include "package_manager/package_classification.hpp"
#include "support/text.hpp"

namespace orvessa::package_manager {
namespace {

// The rest of `line` after `key`, or none when the line does not begin with it.
std::optional<std::string_view> after(std::string_view line, std::string_view key) {
    if (!line.starts_with(key)) return std::nullopt;
    return line.substr(key.size());
}

// The first word of a trimmed, non-empty text: it ends where white space begins, white space
// as the line trimming knows it (a form feed or a no-break space ends a word as a blank does).
std::string_view first_word(std::string_view text) {
    for (std::size_t at = 1; at < text.size(); ++at) {
        if (support::trim(text.substr(at)).size() < text.size() - at) return text.substr(0, at);
    }
    return text;
}

}  // namespace

PackageMetadata parse_package_metadata(std::string_view dumpsys_output) {
    PackageMetadata metadata;
    for (const auto line : trimmed_lines(dumpsys_output)) {
        if (const auto rest = after(line, "versionName=")) {
            metadata.version_name = std::string(support::trim(*rest));
        } else if (const auto rest = after(line, "versionCode=")) {
            const auto value = support::trim(*rest);
            if (value.empty()) {
                metadata.version_code.reset();
            } else {
                metadata.version_code = std::string(first_word(value));
            }
        } else if (line.starts_with("flags=[") || line.starts_with("pkgFlags=[")) {
            // UPDATED_SYSTEM_APP contains SYSTEM: a line naming only the former marks both.
            if (line.find("SYSTEM") != std::string_view::npos) metadata.system = true;
            if (line.find("UPDATED_SYSTEM_APP") != std::string_view::npos) {
                metadata.updated_system_app = true;
            }
        }
    }
    return metadata;
}

boost::asio::awaitable<std::expected<PackageMetadata, std::string>> package_metadata(
    adb_runtime::AdbRuntime runtime, std::string serial, std::string package_name) {
    if (!is_android_package_name(package_name)) {
        co_return std::unexpected("Package name is not an Android package name");
    }
    std::vector<std::string> dumpsys{"dumpsys", "package", std::move(package_name)};
    auto output = co_await adb_runtime::device_shell_output(std::move(runtime), std::move(serial), std::move(dumpsys));
    if (!output) co_return std::unexpected(std::move(output.error()));
    if (!output->success) {
        co_return std::unexpected(
            command_failure_message("Failed to read package metadata from selected VQ72", *output));
    }
    co_return parse_package_metadata(output->stdout_text);
}

}  // namespace orvessa::package_manager
