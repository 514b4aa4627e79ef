/*
 * Lists the device's packages through pm and turns them into classified records, either the whole
 * sorted set or one package by name. Both routes parse the command's text into entries and pair an
 * entry with its metadata in package_from_entry. A failed list command ends the call with an
 * error, whereas a failed metadata read only costs the record its metadata.
 */
#include "package_manager/package_inventory.hpp"

#include "adb_runtime/adb_invocations.hpp"
#include "package_manager/device_output.hpp"
#include "package_manager/package_classification.hpp"
#include "package_manager/package_list_entry.hpp"
#include "package_manager/package_metadata.hpp"
#include "support/fetch_in_order.hpp"
#include "support/time_text.hpp"

#include <algorithm>
#include <map>
#include <vector>

namespace orvessa::package_manager {
namespace {

std::vector<std::string> list_command() {
    return {"pm", "list", "packages", "-f", "--show-versioncode"};
}

// The error text of a failed read is dropped here. The parameters are references held across the
// await, so a caller must keep the strings alive until the result is in.
boost::asio::awaitable<PackageMetadata> metadata_or_empty(const adb_runtime::AdbRuntime& runtime,
                                                         const std::string& serial,
                                                         const std::string& package_name) {
    const auto metadata = co_await package_metadata(runtime, serial, package_name);
    co_return metadata.value_or(PackageMetadata{});
}

}  // namespace

boost::asio::awaitable<std::expected<contracts::BridgePackageSnapshot, std::string>> list_packages(
    adb_runtime::AdbRuntime runtime, std::string device_id, std::string serial) {
    auto command = list_command();
    auto output = co_await adb_runtime::device_shell_output(runtime, serial, std::move(command));
    if (!output) co_return std::unexpected(std::move(output.error()));
    if (!output->success) {
        co_return std::unexpected(
            command_failure_message("Failed to list packages on selected VQ72", *output));
    }

    // The metadata reads run side by side; the records are built in list order.
    const auto entries = parse_package_list(output->stdout_text);
    std::map<std::size_t, PackageMetadata> read;
    std::vector<contracts::BridgePackage> packages;
    packages.reserve(entries.size());
    const support::IndexedStep read_at = [&](std::size_t index) -> boost::asio::awaitable<support::Checked<void>> {
        const auto& entry = entries[index];
        // Creating the slot before the test gives build_at a node to extract even for a package
        // that gets no dumpsys. The reference survives the await because inserting or extracting
        // other keys of a std::map does not move this element.
        PackageMetadata& metadata = read[index];
        if (is_quillora_candidate(entry.package_name) || has_system_source_dir(entry.source_dir)) {
            metadata = co_await metadata_or_empty(runtime, serial, entry.package_name);
        }
        co_return support::Checked<void>{};
    };
    const support::IndexedStep build_at = [&](std::size_t index) -> boost::asio::awaitable<support::Checked<void>> {
        // Extracting takes the metadata out of the map, so built packages no longer occupy it.
        auto metadata = read.extract(index);
        packages.push_back(package_from_entry(entries[index], metadata.mapped()));
        co_return support::Checked<void>{};
    };
    const support::FetchBound overlap{.in_flight = metadata_reads_at_once, .ahead = entries.size()};
    // Neither step fails: a metadata read that fails leaves that package's metadata empty.
    [[maybe_unused]] auto built = co_await support::fetch_in_order(entries.size(), overlap, read_at, build_at);
    // Packages that compare equal keep the order in which pm printed them.
    std::ranges::stable_sort(packages, [](const auto& a, const auto& b) {
        return package_sort_key(a, b) < 0;
    });
    co_return contracts::BridgePackageSnapshot{std::move(device_id), std::move(packages),
                                               support::timestamp_string()};
}

boost::asio::awaitable<std::expected<contracts::BridgePackage, std::string>> package_by_name(
    adb_runtime::AdbRuntime runtime, std::string serial, std::string package_name) {
    constexpr std::string_view not_visible =
        "Quillora package is no longer visible on the selected VQ72";
    if (!is_android_package_name(package_name)) co_return std::unexpected(std::string(not_visible));

    auto command = list_command();
    // pm takes the extra argument as a substring filter: asking for com.orvessa.remote would also
    // list a com.orvessa.remote.test, hence the exact comparison below.
    command.push_back(package_name);
    auto output = co_await adb_runtime::device_shell_output(runtime, serial, std::move(command));
    if (!output) co_return std::unexpected(std::move(output.error()));
    if (!output->success) {
        co_return std::unexpected(
            command_failure_message("Failed to refresh Quillora package metadata", *output));
    }
    const auto entries = parse_package_list(output->stdout_text);
    const auto found = std::ranges::find(entries, package_name, &PackageListEntry::package_name);
    if (found == entries.end()) co_return std::unexpected(std::string(not_visible));
    // Unlike list_packages, this reads metadata for whatever package was found, so an ordinary
    // user app can carry details here that the listing leaves out.
    const auto metadata = co_await metadata_or_empty(runtime, serial, package_name);
    co_return package_from_entry(*found, metadata);
}

}  // namespace orvessa::package_manager
